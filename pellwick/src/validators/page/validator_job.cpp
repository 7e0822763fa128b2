/*
 * A job runs on two threads: Send starts the exchange and waits on the caller's thread, while the
 * sink brings OnExchangeEnded and the page check on the HTTP worker. The atomic turn decides
 * between completion and time-out, and httpLock_ guards the HTTP object, the sink and the
 * validator reference while they are taken out. The job has to be in its owner's table before
 * Send, since a completion that finds no entry there reports nothing.
 */
#include "validators/page/validator_job.h"

#include "com/comvariant.h"
#include "snmp/snmp_session.h"
#include "validation/validation_record.h"
#include "validators/page/page_validator.h"
#include "validators/page/validator_event_sink.h"
#include "validators/validator_base.h"

namespace pellwick {
namespace {

constexpr HRESULT kNotValid = hr(0x8215070E);
constexpr HRESULT kTimedOut = hr(0x82151109);

// A record for the callback: no members but a copier CLSID of all zeros; freed when it goes.
class FreshRecord {
public:
    // A constructor cannot return the failure, so ok() has to be asked before the record is used.
    FreshRecord() { ok_ = SetClsid(record_.copierClsid, GUID_NULL); }
    ~FreshRecord() { QVR::FreeValidationRecord(&record_); }
    FreshRecord(const FreshRecord&) = delete;
    FreshRecord& operator=(const FreshRecord&) = delete;

    bool ok() const { return ok_; }
    ValidationRecord* get() { return &record_; }

private:
    ValidationRecord record_{};
    bool ok_ = false;
};

} // namespace

std::shared_ptr<CValidatorJob> CValidatorJob::Create(CPageValidator& owner, IValidatorCallback* callback) {
    return std::shared_ptr<CValidatorJob>(new CValidatorJob(owner, callback));
}

CValidatorJob::CValidatorJob(CPageValidator& owner, IValidatorCallback* callback)
    : CValidatorRequest(owner, callback), ownerIdentity_(owner.Identity()) {
    cookie_ = CValidatorRequest::NextCookie();
}

// Only the first caller finds Open and gets true; after Completion, for example, a later TimeOut
// gets false and the turn stays as it was.
bool CValidatorJob::TakeTurn(Turn turn) {
    Turn open = Turn::Open;
    return turn_.compare_exchange_strong(open, turn);
}

HRESULT CValidatorJob::Send(const std::string& url, ValidationRecord*) {
    HRESULT started = E_UNEXPECTED;
    {
        // Abort may have taken http_ away on another thread; then started stays E_UNEXPECTED and
        // nothing is sent.
        std::lock_guard lock(httpLock_);
        if (http_) {
            sink_ = std::make_unique<CValidatorEventSink>(*http_, weak_from_this());
            started = url.empty() ? E_INVALIDARG : StartExchange(url);
        }
    }
    if (FAILED(started)) {
        EndExchange(); // no notification comes
        return started;
    }
    if (!WaitForCompletion())
        return OnTimeout();
    return S_OK;
}

void CValidatorJob::OnExchangeEnded() {
    // Set before the page check, so the wait in Send covers the exchange alone and not the SNMP
    // traffic or the callback.
    completed_.set();
    if (!TakeTurn(Turn::Completion) || !RemoveFromOwner())
        return; // timed out or cancelled: whoever took the turn ends the exchange
    OnComplete();
}

bool CValidatorJob::RemoveFromOwner() {
    return owner_.RemoveJob(cookie_) != nullptr;
}

HRESULT CValidatorJob::OnComplete() {
    FreshRecord record;
    if (!record.ok())
        return E_OUTOFMEMORY;
    LONG status = 0;
    http_->GetStatus(status);
    if (status != 200) {
        if (!CValidatorBase::AddError(record.get(), kNotValid, owner_.ProgId(), IID_IValidatorAsync, address_,
                                      false))
            return E_OUTOFMEMORY;
    } else {
        CComPtr<IStream> stream;
        if (const HRESULT got = http_->GetResponseStream(&stream); FAILED(got))
            return got;
        const CComVariant body(static_cast<IUnknown*>(stream.p));
        CSnmpSession session;
        if (const int started = session.Startup(address_); started != 0) {
            if (!CValidatorBase::AddError(record.get(), static_cast<HRESULT>(started), owner_.ProgId(),
                                          IID_IValidatorAsync, address_, true))
                return E_OUTOFMEMORY;
        } else {
            // The result is not needed here: accepted or refused, the record goes to the callback.
            owner_.CheckJobPage(*this, session, body, record.get());
        }
        session.Close();
    }
    const HRESULT reported = callback_->OnValidated(address_.c_str(), record.get(), cookie_);
    http_->SetStateHook(nullptr);
    return reported;
}

HRESULT CValidatorJob::OnTimeout() {
    if (!TakeTurn(Turn::TimeOut))
        return S_OK; // the completion reports, or the job was cancelled
    {
        std::lock_guard lock(httpLock_);
        if (http_) {
            http_->SetStateHook(nullptr);
            http_->Cancel();
        }
    }
    // httpLock_ is free again before the callback, because an Abort made from inside it would lock
    // the same non-recursive mutex twice.
    HRESULT reported = S_OK;
    {
        FreshRecord record;
        if (!record.ok() || !CValidatorBase::AddError(record.get(), kTimedOut, owner_.ProgId(),
                                                      IID_IValidatorAsync, address_, true))
            reported = E_OUTOFMEMORY;
        else
            reported = callback_->OnValidated(address_.c_str(), record.get(), cookie_);
    }
    // Comes after the report: it gives up the reference that keeps owner_ alive, and the report
    // still reads owner_.
    EndExchange();
    return reported;
}

HRESULT CValidatorJob::Abort() {
    TakeTurn(Turn::Cancelled);
    {
        std::lock_guard lock(httpLock_);
        if (!http_)
            return S_OK; // timed out: the exchange has ended already
    }
    // Wakes a Send that is still waiting, which then returns S_OK without a time-out report.
    completed_.set();
    EndExchange();
    return S_OK;
}

void CValidatorJob::EndExchange() {
    std::unique_ptr<QVR::CHttpRequest> http;
    std::unique_ptr<CValidatorEventSink> sink;
    CComPtr<IUnknown> identity;
    {
        // Moving the members out under the lock lets one caller end the exchange; a second finds
        // them empty. The waiting destructor and the validator's release run outside it, since a
        // final release aborts registered jobs and may come back to this mutex.
        std::lock_guard lock(httpLock_);
        http = std::move(http_);
        sink = std::move(sink_);
        identity.Attach(ownerIdentity_.Detach());
    }
    if (http) {
        http->SetStateHook(nullptr);
        http->Cancel();
    }
    http.reset(); // waits for a notification being delivered
    sink.reset();
}

} // namespace pellwick
