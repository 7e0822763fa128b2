// CAsyncValidationSink: the callback an asynchronous validation of the manager gives one validator. A
// refusal joins the validation's error document and lets the manager's worker ask the next validator; an
// acceptance (or a refusal that stops the search) is taken, once, while the caller's validation still runs,
// and copied for the worker, which hands it to the caller once it has let the validator go. Once detached
// (the worker went on after its time-out, or stopped) an answer is dropped and the sink holds nothing of the
// validation. While attached it keeps alive what it uses.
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
        LONG cookie;
        std::shared_ptr<CErrorDocument> errors;
        std::shared_ptr<tessaly::os::Event> done;
        std::shared_ptr<tessaly::os::Event> next;
        ValidationRecord* answer; // empty; filled with the taken answer
    };
    void Attach(const Turn& turn);
    // Whether an answer was taken (and copied) before.
    bool Detach();

    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG cookie) override;

private:
    std::mutex lock_;
    bool attached_ = false;
    bool taken_ = false;
    CValidatorMgr* manager_ = nullptr;
    CComPtr<IUnknown> keepManager_;
    LONG cookie_ = 0;
    std::shared_ptr<CErrorDocument> errors_;
    std::shared_ptr<tessaly::os::Event> done_;
    std::shared_ptr<tessaly::os::Event> next_;
    ValidationRecord* answer_ = nullptr;
};

} // namespace ismerel
