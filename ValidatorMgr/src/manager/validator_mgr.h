// CValidatorMgr: validates an address with the registered validators, highest Priority first, until one
// accepts it or asks to stop (status -1). The record is the accepting validator's, or one that is not valid
// whose text holds the entries of every validator asked and the manager's own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/comcoclass.h"
#include "com/objectroot.h"
#include "manager/error_document.h"
#include "validation/discovery_classes.h"

namespace ismerel {

class CValidatorMgr : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CValidatorMgr, &CLSID_ValidatorMgr>,
                      public IValidatorAsync,
                      public IValidator,
                      public ISupportErrorInfo {
public:
    static const tessaly::com::ClassRegistration* GetRegistration();

    CValidatorMgr() = default;

    BEGIN_COM_MAP(CValidatorMgr)
    COM_INTERFACE_ENTRY(IValidatorAsync)
    COM_INTERFACE_ENTRY(IValidator)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    // S_OK when the record is valid at the end, S_FALSE otherwise. A validator that answers only
    // asynchronously has 30 s.
    HRESULT Validate(const char* address, const WCHAR* model, ValidationRecord* record) override;
    // The answer reaches the callback once, unless cancelled, on the validation's worker once it has let go
    // of every validator it asked.
    HRESULT ValidateAsync(const char* address, const WCHAR* model, IValidatorCallback* callback,
                          LONG* cookie) override;
    // S_OK when the validation was running and has stopped (its worker has ended); S_FALSE otherwise.
    HRESULT Cancel(LONG cookie) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // Takes the cookie's validation out of the running ones: true for the one taker that may answer it.
    bool TakeJob(LONG cookie);

    // The time a validator that answers only asynchronously has, and what runs on the validation's thread
    // the instant that time has run out: while the validator's sink still takes an answer, then once it has
    // let go of the validation.
    enum class Expiry { SinkAttached, SinkDetached };
    struct AnswerTime {
        std::chrono::milliseconds limit{std::chrono::seconds(30)};
        std::function<void(IValidatorCallback* sink, Expiry expiry)> expired;
    };

protected:
    // For tests: another time, and a step at its end.
    explicit CValidatorMgr(AnswerTime answerTime) : answerTime_(std::move(answerTime)) {}

private:
    struct Job;
    // Whether the validator ran (answered within the time-out, without failing).
    bool ValidateWithSink(IValidatorAsync* validator, REFCLSID clsid, const char* address,
                          ValidationRecord* record, CErrorDocument& errors);
    void Run(const std::shared_ptr<Job>& job);
    enum class Turn { Next, Done, Cancelled };
    // Done when the answer, filled into the empty record, is taken for the caller.
    Turn ValidateWithOne(Job& job, REFCLSID clsid, CErrorDocument& errors, ValidationRecord& answer);
    Turn AskAsynchronously(Job& job, IValidatorAsync* validator, REFCLSID clsid,
                           const std::shared_ptr<CErrorDocument>& errors, ValidationRecord& answer);

    void Expired(IValidatorCallback* sink, Expiry expiry) const;

    const AnswerTime answerTime_{};
    std::mutex jobsLock_;
    std::vector<std::shared_ptr<Job>> jobs_;
};

} // namespace ismerel
