#include "validators/page/validator_sync_request.h"

#include <system_error>

#include "com/comptr.h"
#include "com/comvariant.h"
#include "net/certificate_pins.h"
#include "net/http_errors.h"
#include "validators/page/page_validator.h"
#include "validators/page/validator_event_sink.h"
#include "validators/validator_base.h"

namespace pellwick {
namespace {

namespace net = tessaly::net::http;

constexpr HRESULT kNotValid = hr(0x8215070E);
constexpr HRESULT kTimedOut = hr(0x82151109);

// The status carries either an HTTP status such as 200 or an error code of the HTTP client, so
// both kinds are compared through the same value.
bool IsCertificateError(LONG status) {
    switch (static_cast<std::uint32_t>(status)) {
    case net::error::SecureCertDateInvalid:
    case net::error::SecureCertCnInvalid:
    case net::error::SecureInvalidCa:
    case net::error::SecureInvalidCert:
    case net::error::SecureCertRevoked:
        return true;
    default:
        return false;
    }
}

} // namespace

CValidatorSyncRequest::CValidatorSyncRequest(CPageValidator& owner) : CValidatorRequest(owner, nullptr) {}

void CValidatorSyncRequest::OnExchangeEnded() {
    completed_.set();
}

void CValidatorSyncRequest::AbortExchange() {
    http_->SetStateHook(nullptr);
    http_->Cancel();
}

bool CValidatorSyncRequest::AttachSink() {
    if (!http_)
        return false;
    // The sink keeps a reference to this HTTP object, so it can serve several exchanges only as
    // long as http_ is not replaced.
    if (!sink_)
        sink_ = std::make_unique<CValidatorEventSink>(*http_, static_cast<CValidatorRequest&>(*this));
    return true;
}

bool CValidatorSyncRequest::PinPresented() {
    const std::string presented = http_->GetServerCertificateFingerprint();
    auto& pins = net::CertificatePins::instance();
    // An existing pin is not overwritten here, so a changed certificate ends as a refusal in
    // Answer and does not become the new pin.
    if (presented.empty() || pins.pinned(address_))
        return false;
    try {
        pins.pin(address_, presented);
    } catch (const std::system_error&) {
        // Not saved: the pin holds in this process only.
    }
    return true;
}

void CValidatorSyncRequest::PinOnFirstContact(const std::string& url) {
    if (!AttachSink() || net::CertificatePins::instance().pinned(address_))
        return;
    if (FAILED(StartExchange(url)))
        return;
    // A failure to start or a time-out just leaves the address without a pin; nothing is reported
    // from here.
    if (!WaitForCompletion()) {
        AbortExchange();
        return;
    }
    LONG status = 0;
    // A certificate that raises no error is not pinned, whatever the page answers.
    if (SUCCEEDED(http_->GetStatus(status)) && IsCertificateError(status))
        PinPresented();
    http_->SetStateHook(nullptr);
}

HRESULT CValidatorSyncRequest::Send(const std::string& url, ValidationRecord* record) {
    if (!AttachSink())
        return E_UNEXPECTED;
    if (url.empty() || !record)
        return E_INVALIDARG;
    const HRESULT result = Fetch(url, record, true);
    // Detaches the sink on every way out of Fetch, including the repeated request.
    http_->SetStateHook(nullptr);
    return result;
}

// mayPin is true for the first request and false for the repeat, which limits the recursion to one
// extra exchange.
HRESULT CValidatorSyncRequest::Fetch(const std::string& url, ValidationRecord* record, bool mayPin) {
    if (const HRESULT started = StartExchange(url); FAILED(started))
        return started;
    if (!WaitForCompletion()) {
        AbortExchange();
        CValidatorBase::AddError(record, kTimedOut, owner_.ProgId(), IID_IValidator, address_, true);
        return kTimedOut;
    }
    LONG status = 0;
    if (const HRESULT read = http_->GetStatus(status); FAILED(read))
        return read;
    return Answer(url, status, record, mayPin);
}

HRESULT CValidatorSyncRequest::Answer(const std::string& url, LONG status, ValidationRecord* record,
                                      bool mayPin) {
    const bool secure = url.find("https") != std::string::npos;
    if (status == 200) {
        CComPtr<IStream> stream;
        if (const HRESULT got = http_->GetResponseStream(&stream); FAILED(got))
            return got;
        CComVariant body(static_cast<IUnknown*>(stream.p));
        return owner_.CheckPage(*this, body, record) ? S_OK : S_FALSE;
    }
    if (secure && IsCertificateError(status)) {
        if (mayPin && PinPresented())
            return Fetch(url, record, false);
        auto& pins = net::CertificatePins::instance();
        if (pins.pinned(address_)) {
            // Another certificate than the one this copier was first validated with: no plain attempt.
            record->status = -1;
            CValidatorBase::AddError(record, HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status)),
                                     owner_.ProgId(), IID_IValidator, address_, true);
            return CValidatorBase::AddError(record, kNotValid, owner_.ProgId(), IID_IValidator, address_,
                                            false)
                       ? S_FALSE
                       : E_OUTOFMEMORY;
        }
    }
    if (status != static_cast<LONG>(net::error::CannotConnect) && secure)
        return E_FAIL;
    if (status == static_cast<LONG>(net::error::CannotConnect)) {
        record->status = -1;
        AbortExchange();
    }
    return CValidatorBase::AddError(record, kNotValid, owner_.ProgId(), IID_IValidator, address_, false)
               ? S_FALSE
               : E_OUTOFMEMORY;
}

} // namespace pellwick
