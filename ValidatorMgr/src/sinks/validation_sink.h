// CValidationSink: the callback the synchronous validation gives a validator that only answers
// asynchronously. The answer is copied into the manager's record and the manager's event is set; once
// detached (the manager went on after its time-out) a late answer touches neither.
#pragma once

#include <memory>
#include <mutex>

#include "XBSDKDiscovery.h"
#include "com/objectroot.h"
#include "os/event.h"

namespace ismerel {

class CValidationSink : public CComObjectRootEx<CComMultiThreadModel>, public IValidatorCallback {
public:
    BEGIN_COM_MAP(CValidationSink)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()

    void Attach(ValidationRecord* record, std::shared_ptr<tessaly::os::Event> answered);
    // After this no answer reaches the record or the event; waits for one being copied. Whether an answer was
    // copied into the record.
    bool Detach();

    // Every member copied into the record (its own members freed first), then the event set; E_FAIL once
    // detached.
    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG cookie) override;

private:
    std::mutex lock_;
    ValidationRecord* record_ = nullptr;
    std::shared_ptr<tessaly::os::Event> answered_;
    bool copied_ = false;
};

} // namespace ismerel
