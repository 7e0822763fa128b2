// CValidatorRequest: one page request of a page validator over the HTTP client, the base of the synchronous
// request of Validate and of the asynchronous job of ValidateAsync. It owns the HTTP request object and the
// sink attached to it, and hands a fetched page to its owner's page check.
#pragma once

#include <memory>
#include <string>

#include "XBSDKDiscovery.h"
#include "com/comptr.h"
#include "com/types.h"
#include "messaging/http_request.h"
#include "os/event.h"

namespace pellwick {

class CPageValidator;
class CValidatorEventSink;

class CValidatorRequest {
public:
    virtual ~CValidatorRequest();
    CValidatorRequest(const CValidatorRequest&) = delete;
    CValidatorRequest& operator=(const CValidatorRequest&) = delete;

    // Creates the HTTP request object when there is none.
    virtual HRESULT Init();
    virtual HRESULT OnComplete() { return S_OK; }
    virtual HRESULT OnTimeout() { return S_OK; }
    virtual HRESULT Abort() { return E_NOTIMPL; }
    virtual HRESULT Send(const std::string& url, ValidationRecord* record) = 0;
    // A cookie of the process-wide counter: positive, never 0.
    virtual LONG NextCookie();

    // The sink's notice that the exchange reached its final state, on the HTTP worker.
    virtual void OnExchangeEnded() = 0;

    const std::string& Address() const { return address_; }
    // At most 259 characters; E_INVALIDARG for an empty or longer one.
    HRESULT SetAddress(const std::string& address);
    CPageValidator& Owner() const { return owner_; }

protected:
    CValidatorRequest(CPageValidator& owner, IValidatorCallback* callback);

    // Resets the HTTP request, opens a GET of the URL (port 443 for https://, 80 for http://), attaches the
    // sink, resets the completion event and sends it without a body.
    HRESULT StartExchange(const std::string& url);
    // Waits for the completion event for at most the HTTP time-out; false after the time-out.
    bool WaitForCompletion();

    CComPtr<IValidatorCallback> callback_;
    std::string address_;
    tessaly::os::Event completed_{tessaly::os::Event::Reset::Auto};
    DWORD timeout_;
    CPageValidator& owner_;
    LONG cookie_ = 0;
    // The sink outlives the HTTP request it is attached to: destroying the request waits for a notification
    // that is being delivered.
    std::unique_ptr<CValidatorEventSink> sink_;
    std::unique_ptr<QVR::CHttpRequest> http_;
};

} // namespace pellwick
