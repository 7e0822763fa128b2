/*
 * Holds the steps both kinds of request share: Init creates the HTTP object, the derived class
 * creates the sink, StartExchange sends and WaitForCompletion blocks until the completion event or
 * the time-out. Init has to come first, or StartExchange gives E_UNEXPECTED.
 */
#include "validators/page/validator_request.h"

#include "com/cookie.h"
#include "framework/casperon_config.h"
#include "validators/page/validator_event_sink.h"

namespace pellwick {
namespace {

constexpr std::size_t kLongestAddress = 259;
constexpr int kHttpsPort = 443;

} // namespace

CValidatorRequest::CValidatorRequest(CPageValidator& owner, IValidatorCallback* callback)
    : callback_(callback), timeout_(static_cast<DWORD>(QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::Http))),
      owner_(owner) {}

CValidatorRequest::~CValidatorRequest() {
    http_.reset(); // waits for a notification being delivered to the sink
    sink_.reset();
}

HRESULT CValidatorRequest::Init() {
    if (!http_)
        http_ = std::make_unique<QVR::CHttpRequest>();
    return S_OK;
}

LONG CValidatorRequest::NextCookie() {
    return tessaly::com::nextCookie();
}

HRESULT CValidatorRequest::SetAddress(const std::string& address) {
    // A text of 259 characters passes and one of 260 does not; a refused address leaves the
    // earlier one in place.
    if (address.empty() || address.size() > kLongestAddress)
        return E_INVALIDARG;
    address_ = address;
    return S_OK;
}

HRESULT CValidatorRequest::StartExchange(const std::string& url) {
    if (!http_)
        return E_UNEXPECTED;
    http_->Reset();
    if (const HRESULT opened = http_->CrackUrl("GET", url, "", "", kHttpsPort); FAILED(opened))
        return opened;
    http_->SetStateHook(sink_.get());
    // Has to precede Start: the worker may signal at once, and a later reset would wipe that
    // signal and turn the answer into a time-out.
    completed_.reset();
    return http_->Start({});
}

bool CValidatorRequest::WaitForCompletion() {
    return completed_.wait(tessaly::os::Timeout(timeout_)) != tessaly::os::WaitResult::TimedOut;
}

} // namespace pellwick
