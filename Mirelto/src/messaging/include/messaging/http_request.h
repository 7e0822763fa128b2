// CHttpRequest: the HTTP client of the message senders. One exchange at a time, each on a worker thread of
// its own over the platform's HTTP client: the caller sets verb, URL, headers, time-out and body, starts it,
// and waits until the state is "done" (by polling or through a CHttpEvents hook); the reply's status,
// headers and body are then read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/hresult.h"
#include "com/stream.h"
#include "com/types.h"
#include "messaging/http_sync.h"

namespace tessaly::net::http {
class Session;
class Connection;
class Request;
struct Notification;
} // namespace tessaly::net::http

namespace QVR {

// The hook of a CHttpRequest.
class CHttpEvents {
public:
    virtual ~CHttpEvents() = default;
    // After every state change, on the thread that made it. State 4 comes on the worker once it no longer
    // runs the exchange: the hook may start the next exchange on the same object, or destroy it.
    virtual void OnStateChange(LONG state) = 0;
};

class CHttpRequest : public CHttpSync {
public:
    static constexpr LONG stateNew = 0, stateOpened = 1, stateRunning = 2, stateDone = 4;

    // Status values beside the HTTP statuses (100 to 599) and the platform's error numbers.
    static constexpr LONG statusInitial = 100;           // nothing received
    static constexpr LONG statusTimedOut = 12002;        // cancelled or timed out before a reply
    static constexpr LONG statusNoWorker = 12004;        // the worker thread could not be made
    static constexpr LONG statusProtocolError = 12152;   // a reply without a status line
    static constexpr LONG statusRedirectRefused = 16384; // a redirect that was not followed

    struct UrlParts {
        std::string host; // without brackets for an IPv6 address
        std::string path; // from the first "/", "?" or "#" on; "/" when the URL has none
        int port = 0;     // 0 when the URL names none
    };
    // The host, path and port of an absolute URL (behind its "://", user information left out); none when
    // the host is empty or the port is not a number from 1 to 65535.
    static std::optional<UrlParts> SplitUrl(std::string_view url);
    // The URL without the user information of its authority ("user:password@").
    static std::string WithoutUserInfo(std::string_view url);

    CHttpRequest();
    // Ends a running exchange at once and waits for its worker, unless it runs on that worker (from the
    // hook): the worker then touches nothing of the object any more.
    ~CHttpRequest() override;

    // Verb and URL of the next exchange. The scheme is the URL's start, "http://" or "https://" in any case;
    // the port is the URL's, else 80 for http and httpsPort for https. User and password answer a Basic or
    // Digest challenge of the server (never after a redirect to another host). E_FAIL without a verb, for a
    // URL of another scheme, or one whose host or port cannot be read. State 1.
    HRESULT CrackUrl(std::string_view verb, std::string_view url, std::string_view user,
                     std::string_view password, int httpsPort);
    // Empties the header list and puts "Accept: */*" and "Accept-Language: en-us" first.
    void ResetHeaders();
    // Appends "name: value"; nothing for an empty name. A request whose header would span more than one
    // line is not sent (status 12009).
    void AddHeader(std::string_view name, std::string_view value);
    // The time budget of the exchange, counted from Start; 0 = no limit.
    void SetTimeout(DWORD milliseconds);
    // Whether redirects are followed (to the same host only; never from https to http). A redirect not
    // followed ends the exchange with status 16384.
    void SetRedirects(bool allowed);
    // Soft: Cancel lets the running exchange end or spend its time budget, and a reply within the budget is
    // still collected. Hard (default): Cancel abandons the exchange at once.
    void SetSoftCancel(bool soft);
    void SetStateHook(CHttpEvents* hook);

    // Starts the exchange on a new worker, after the one before has ended: 0 and state 2, or E_FAIL with
    // status 12004 when no worker can be made. A GET request goes without the header lines and the body.
    HRESULT Start(std::string body);

    LONG GetState() const;
    HRESULT GetStatus(LONG& status) const;
    // The whole value of the reply's first header of that name, compared without regard to case.
    bool GetHeader(std::string_view name, std::string& value) const;
    // The reply body (UTF-8, the ANSI code page) as text; E_FAIL when no reply was collected.
    HRESULT GetResponseText(std::u16string& text) const;
    // The reply body as a stream at its start (a reference the caller releases); E_FAIL when no reply was
    // collected, E_OUTOFMEMORY.
    HRESULT GetResponseStream(IStream** stream) const;
    // The SHA-256 fingerprint (canonical form) of the certificate the server presented in the last exchange,
    // also when the handshake failed; empty without one.
    std::string GetServerCertificateFingerprint() const;
    // "HTTP <status> <reason>" for an HTTP status, the platform's text for its error numbers, a text naming
    // the target of a refused redirect; E_FAIL for a status without a text.
    HRESULT GetErrorText(std::u16string& text) const;

    // Marks the exchange cancelled (from any thread); see SetSoftCancel. A second call does nothing.
    void Cancel();
    // Cancels, waits for the worker, closes everything of the exchange and returns to the initial values.
    void Reset();

private:
    using Clock = std::chrono::steady_clock;
    struct Exchange;

    void Run();
    bool RunExchange();
    void EndExchange();
    void OnStatus(const tessaly::net::http::Notification& note);
    void Finish(tessaly::net::http::Request& request);
    void Fail(std::uint32_t error);
    bool SameHost(const std::string& url) const;
    void SetState(LONG state);
    void CloseHandles();
    tessaly::net::http::Request* CurrentRequest() const;
    // Waits under the lock until done() or the time budget is spent; false when it was spent.
    template <class Done>
    bool WaitInBudget(std::unique_lock<std::mutex>& lock, Done done);
    bool BudgetSpent() const;

    mutable std::mutex lock_;
    std::condition_variable progress_;

    // The request.
    std::string verb_;
    std::string url_;
    std::string user_;
    std::string password_;
    std::string host_;
    std::string path_;
    int port_ = 80;
    bool secure_ = false;
    std::vector<std::string> headers_;
    std::string body_;
    DWORD timeout_ = 0;
    bool redirects_ = true;
    bool softCancel_ = false;
    CHttpEvents* hook_ = nullptr;

    // The exchange.
    LONG state_ = stateNew;
    LONG status_ = statusInitial;
    Clock::time_point start_{};
    bool cancelled_ = false;
    bool abandoned_ = false;
    bool headersAvailable_ = false;
    bool done_ = false;
    bool collected_ = false;
    std::string reply_;
    std::string reason_;
    std::string location_;

    // The platform's objects of the exchange, kept until the next one (the reply's headers stay readable).
    std::unique_ptr<Exchange> platform_;
};

} // namespace QVR
