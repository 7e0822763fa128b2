// CAsyncValidationSink: the callback an asynchronous validation of the manager gives one validator. A
// refusal joins the validation's error document and lets the manager's worker ask the next validator; an
// acceptance (or a refusal that stops the search) goes to the caller, once, while the caller's validation
// still runs. Once detached (the worker went on after its time-out, or stopped) an answer is dropped. It
// keeps alive what it uses.
#pragma once

#include <memory>
#include <mutex>

#include "XBSDKDiscovery.h"
#include "com/comptr.h"
#include "com/objectroot.h"
#include "manager/error_document.h"
#include "os/event.h"

namespace ismerel {

class CValidatorMgr;

class CAsyncValidationSink : public CComObjectRootEx<CComMultiThreadModel>, public IValidatorCallback {
public:
    BEGIN_COM_MAP(CAsyncValidationSink)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()

    struct Turn {
        CValidatorMgr* manager; // held through its IUnknown while the sink lives
        IUnknown* managerUnknown;
        IValidatorCallback* callback;
        LONG cookie;
        std::shared_ptr<CErrorDocument> errors;
        std::shared_ptr<tessaly::os::Event> done;
        std::shared_ptr<tessaly::os::Event> next;
    };
    void Attach(const Turn& turn);
    void Detach();

    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG cookie) override;

private:
    std::mutex lock_;
    bool attached_ = false;
    CValidatorMgr* manager_ = nullptr;
    CComPtr<IUnknown> keepManager_;
    CComPtr<IValidatorCallback> callback_;
    LONG cookie_ = 0;
    std::shared_ptr<CErrorDocument> errors_;
    std::shared_ptr<tessaly::os::Event> done_;
    std::shared_ptr<tessaly::os::Event> next_;
};

} // namespace ismerel
