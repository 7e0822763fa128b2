/*
 * Runs one HTTP exchange at a time on a worker thread over an asynchronous HTTP client and keeps
 * the reply body in memory. CrackUrl and the setters store the request, Start launches Run, and
 * Run sends through RunExchange, then waits on progress_ while OnStatus drives the transfer from
 * the client's notifications. Whoever sets done_ first decides the outcome, and later results are
 * dropped. lock_ guards the shared fields and is released before hooks, closes and calls into the
 * client. After a cancel or a timeout, Reset must come before the next exchange.
 */
#include "messaging/http_request.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>
#include <utility>

#include "com/bstr.h"
#include "com/hresult.h"
#include "com/runtime.h"
#include "net/http_errors.h"
#include "net/http_request.h"
#include "net/http_session.h"
#include "validation/worker_thread.h"

namespace QVR {

namespace net = tessaly::net::http;

// The platform's objects of one exchange, closed request first.
struct CHttpRequest::Exchange {
    // Members are destroyed in reverse order of declaration, so this order makes the request go
    // first and the session last.
    std::unique_ptr<net::Session> session;
    std::unique_ptr<net::Connection> connection;
    std::unique_ptr<net::Request> request;
};

namespace {

// The request whose worker is calling its state hook on this thread, and whether the hook destroyed it.
thread_local const CHttpRequest* hookOwner = nullptr;
// Kept per thread and outside the object, so Run can still read it after the hook has deleted the
// request.
thread_local bool hookOwnerGone = false;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, so each char passes
               // through unsigned char.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isGet(const std::string& verb) {
    return lowerCase(verb) == "get";
}

} // namespace

CHttpRequest::CHttpRequest() = default;

CHttpRequest::~CHttpRequest() {
    // True when the state hook deletes the request from inside Run. That worker still holds one
    // busy count of its own, so waiting for zero would wait for itself.
    const bool onOwnWorker = hookOwner == this;
    {
        std::lock_guard lock(lock_);
        // With soft cancel off, Finish discards a reply that arrives while the object is going
        // away.
        softCancel_ = false;
        cancelled_ = abandoned_ = true;
        progress_.notify_all();
    }
    // No other worker may be inside Run once the members are destroyed.
    WaitIdle(onOwnWorker ? 1 : 0);
    CloseHandles();
    if (onOwnWorker)
        hookOwnerGone = true;
}

HRESULT CHttpRequest::CrackUrl(std::string_view verb, std::string_view url, std::string_view user,
                               std::string_view password, int httpsPort) {
    if (verb.empty() || url.empty())
        return E_FAIL;
    const bool secure = startsWithNoCase(url, "https://");
    if (!secure && !startsWithNoCase(url, "http://"))
        return E_FAIL;
    // Checks come before any field is written, so a rejected URL leaves the stored one as it was.
    const auto parts = SplitUrl(url);
    if (!parts)
        return E_FAIL;
    {
        std::lock_guard lock(lock_);
        verb_ = verb;
        url_ = url;
        user_ = user;
        password_ = password;
        host_ = parts->host;
        path_ = parts->path;
        secure_ = secure;
        port_ = parts->port != 0 ? parts->port : secure ? httpsPort : 80;
    }
    SetState(stateOpened);
    return S_OK;
}

void CHttpRequest::ResetHeaders() {
    std::lock_guard lock(lock_);
    // Replaces the whole list, so it belongs before AddHeader. Reset leaves the list empty, and
    // these two lines return through this call alone.
    headers_ = {"Accept: */*\r\n", "Accept-Language: en-us\r\n"};
}

void CHttpRequest::AddHeader(std::string_view name, std::string_view value) {
    if (name.empty())
        return;
    std::lock_guard lock(lock_);
    headers_.push_back(std::string(name) + ": " + std::string(value) + "\r\n");
}

void CHttpRequest::SetTimeout(DWORD milliseconds) {
    std::lock_guard lock(lock_);
    timeout_ = milliseconds;
}

void CHttpRequest::SetRedirects(bool allowed) {
    std::lock_guard lock(lock_);
    redirects_ = allowed;
}

void CHttpRequest::SetSoftCancel(bool soft) {
    std::lock_guard lock(lock_);
    softCancel_ = soft;
}

void CHttpRequest::SetStateHook(CHttpEvents* hook) {
    std::lock_guard lock(lock_);
    hook_ = hook;
}

// Returns once the worker is launched; the result is announced through stateDone. It leaves
// cancelled_ as it is, so a start after Cancel without Reset sends nothing and ends with
// statusTimedOut.
HRESULT CHttpRequest::Start(std::string body) {
    BeginBusy();
    // Blocks until an earlier run has let go, which makes it correct to close that run's objects
    // next.
    TakeNotRunning();
    CloseHandles();
    {
        std::lock_guard lock(lock_);
        body_ = std::move(body);
        // The time budget counts from here, so connecting and sending use it up as well.
        start_ = Clock::now();
        status_ = statusInitial;
        headersAvailable_ = done_ = collected_ = false;
        reply_.clear();
        reason_.clear();
        location_.clear();
    }
    SetState(stateRunning);
    try {
        QVR::StartCountedWorker([this] { Run(); });
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(lock_);
            status_ = statusNoWorker;
        }
        // Undoes the steps above. EndBusy comes last because a destructor waiting for idle may
        // free the object right after it.
        SetNotRunning();
        SetState(stateOpened);
        EndBusy();
        return E_FAIL;
    }
    return S_OK;
}

LONG CHttpRequest::GetState() const {
    std::lock_guard lock(lock_);
    return state_;
}

HRESULT CHttpRequest::GetStatus(LONG& status) const {
    std::lock_guard lock(lock_);
    status = status_;
    return S_OK;
}

bool CHttpRequest::GetHeader(std::string_view name, std::string& value) const {
    // The pointer is used after lock_ is released, so this must not overlap a Start or Reset,
    // which destroy the request.
    net::Request* request = CurrentRequest();
    if (request == nullptr)
        return false;
    {
        std::lock_guard lock(lock_);
        if (!collected_)
            return false;
    }
    const auto found = request->header(name);
    if (found)
        value = *found;
    return found.has_value();
}

HRESULT CHttpRequest::GetResponseText(std::u16string& text) const {
    std::lock_guard lock(lock_);
    if (!collected_)
        return E_FAIL;
    text = tessaly::com::toUtf16(reply_);
    return S_OK;
}

// SHCreateMemStream copies the bytes, so the stream stays valid after reply_ is cleared. The
// caller releases it.
HRESULT CHttpRequest::GetResponseStream(IStream** stream) const {
    if (stream == nullptr)
        return E_POINTER;
    *stream = nullptr;
    std::lock_guard lock(lock_);
    if (!collected_)
        return E_FAIL;
    *stream =
        SHCreateMemStream(reinterpret_cast<const BYTE*>(reply_.data()), static_cast<UINT>(reply_.size()));
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::string CHttpRequest::GetServerCertificateFingerprint() const {
    const net::Request* request = CurrentRequest();
    return request != nullptr ? request->serverCertificateFingerprint() : std::string();
}

HRESULT CHttpRequest::GetErrorText(std::u16string& text) const {
    std::string narrow;
    {
        std::lock_guard lock(lock_);
        // A collected 404 with reason "Not Found" reads "HTTP 404 Not Found". Without a collected
        // reply the status is looked up as an error code of the client.
        if (collected_ && status_ >= 100 && status_ <= 599) {
            narrow = "HTTP " + std::to_string(status_) + (reason_.empty() ? "" : " " + reason_);
        } else if (status_ == statusRedirectRefused) {
            narrow = location_.empty() ? std::string("A redirect was not followed.")
                                       : "The redirect to " + location_ + " was not followed.";
        } else if (const auto platform = net::errorText(static_cast<std::uint32_t>(status_))) {
            narrow = *platform;
        } else {
            return E_FAIL;
        }
    }
    text = tessaly::com::toUtf16(narrow);
    return S_OK;
}

void CHttpRequest::Cancel() {
    std::lock_guard lock(lock_);
    // A repeated call does nothing, so a soft cancel cannot be turned into a hard one by calling
    // again. The destructor therefore sets abandoned_ itself.
    if (std::exchange(cancelled_, true))
        return;
    // A soft cancel wakes nobody: an exchange already sent runs on, and its reply is kept if it
    // finishes within the budget.
    if (!softCancel_) {
        abandoned_ = true;
        progress_.notify_all();
    }
}

void CHttpRequest::Reset() {
    Cancel();
    // Run must be out of the exchange before its objects are closed. SetNotRunning precedes the
    // stateDone hook, so the hook itself may call Reset without deadlock.
    WaitNotRunning();
    CloseHandles();
    std::lock_guard lock(lock_);
    verb_.clear();
    url_.clear();
    user_.clear();
    password_.clear();
    host_.clear();
    path_.clear();
    port_ = 80;
    secure_ = false;
    headers_.clear();
    body_.clear();
    timeout_ = 0;
    redirects_ = true;
    softCancel_ = false;
    hook_ = nullptr;
    state_ = stateNew;
    status_ = statusInitial;
    start_ = {};
    cancelled_ = abandoned_ = headersAvailable_ = done_ = collected_ = false;
    reply_.clear();
    reason_.clear();
    location_.clear();
}

template <class Done>
bool CHttpRequest::WaitInBudget(std::unique_lock<std::mutex>& lock, Done done) {
    // Zero means no limit. Otherwise the deadline is absolute and shared by the waits: with 30000,
    // headers after 20 seconds leave 10 for the body. False means the deadline passed with the
    // condition still unmet.
    if (timeout_ == 0) {
        progress_.wait(lock, done);
        return true;
    }
    return progress_.wait_until(lock, start_ + std::chrono::milliseconds(timeout_), done);
}

bool CHttpRequest::BudgetSpent() const {
    return timeout_ != 0 && Clock::now() >= start_ + std::chrono::milliseconds(timeout_);
}

// The worker's body. It waits first for headers, then for the end of the body, and turns an
// overrun into a cancel.
void CHttpRequest::Run() {
    if (RunExchange()) {
        std::unique_lock lock(lock_);
        bool inTime = WaitInBudget(lock, [this] { return headersAvailable_ || done_ || abandoned_; });
        if (inTime && !done_ && !abandoned_) {
            // The query is made unlocked because OnStatus and Fail take lock_ themselves. It
            // starts the read loop that OnStatus carries on.
            lock.unlock();
            if (const std::uint32_t error = CurrentRequest()->queryDataAvailable(); error != 0)
                Fail(error);
            lock.lock();
            inTime = WaitInBudget(lock, [this] { return done_ || abandoned_; });
        }
        if (!inTime) {
            lock.unlock();
            Cancel();
        }
    }
    EndExchange();

    // Released before the hook runs, so the hook can start the next exchange; TakeNotRunning would
    // otherwise wait for this very thread.
    SetNotRunning();
    hookOwner = this;
    hookOwnerGone = false;
    SetState(stateDone);
    // After SetState the object may be gone, so only thread-local data is read until this is
    // known. A deleted object has no busy count left to give back.
    const bool gone = std::exchange(hookOwnerGone, false);
    hookOwner = nullptr;
    if (!gone)
        EndBusy();
}

// Sends the request and returns true if there is a reply to wait for. Fields are copied first so
// that the client is called without lock_.
bool CHttpRequest::RunExchange() {
    std::string verb, host, path, user, password, body;
    std::vector<std::string> headers;
    int port = 0;
    bool secure = false, redirects = true;
    {
        std::lock_guard lock(lock_);
        if (cancelled_)
            return false;
        verb = verb_;
        host = host_;
        path = path_;
        port = port_;
        secure = secure_;
        redirects = redirects_;
        user = user_;
        password = password_;
        headers = headers_;
        body = body_;
    }
    try {
        auto exchange = std::make_unique<Exchange>();
        exchange->session = std::make_unique<net::Session>(net::Mode::Asynchronous);
        exchange->session->setStatusCallback([this](const net::Notification& note) { OnStatus(note); });
        exchange->connection = exchange->session->connect(host, static_cast<std::uint16_t>(port));
        exchange->request = exchange->connection->openRequest(verb, path, secure);
        exchange->request->setRedirectPolicy(redirects ? net::RedirectPolicy::Follow
                                                       : net::RedirectPolicy::Never);
        if (!user.empty())
            exchange->request->setCredentials(user, password, net::AuthBasic | net::AuthDigest);
        // A GET carries neither the stored headers nor the body.
        const bool get = isGet(verb);
        if (!get) {
            // For "X: 1\r\n" the length is 6 and the first break is at 4, so it passes. "X:
            // 1\r\nY: 2\r\n" has length 12 with its first break at 4, not 10, and throws.
            for (const std::string& line : headers) {
                // One line each: a line break inside a name or value would add a header of its own.
                if (line.find_first_of("\r\n") != line.size() - 2)
                    throw net::HttpError(net::error::InvalidOption, "a header line holds a line break");
                exchange->request->addHeaders(line);
            }
        }
        net::Request& request = *exchange->request;
        {
            std::lock_guard lock(lock_);
            // Published before send, because OnStatus ignores notifications while platform_ is
            // empty. The second look at cancelled_ catches a cancel made during the setup.
            platform_ = std::move(exchange);
            if (cancelled_)
                return false;
        }
        if (const std::uint32_t error = request.send(get ? std::string() : std::move(body)); error != 0) {
            Fail(error);
            return false;
        }
        return true;
    } catch (const net::HttpError& e) {
        std::lock_guard lock(lock_);
        status_ = static_cast<LONG>(e.code());
        done_ = true;
        return false;
    }
}

void CHttpRequest::EndExchange() {
    net::Request* request = nullptr;
    {
        std::lock_guard lock(lock_);
        // An exchange that is done needs no cancel. One cancelled before any status was set is
        // reported as timed out.
        if (!done_ && platform_)
            request = platform_->request.get();
        if (cancelled_ && status_ == statusInitial)
            status_ = statusTimedOut;
    }
    // The transfer ends here; the objects stay until the next exchange, for the reply's headers.
    if (request != nullptr)
        request->cancel();
}

net::Request* CHttpRequest::CurrentRequest() const {
    std::lock_guard lock(lock_);
    return platform_ ? platform_->request.get() : nullptr;
}

// Runs on the client's notifications. Reading goes round in a loop: a query yields DataAvailable,
// readData yields ReadComplete, and that queries again until a size of zero or an empty read ends
// the body.
void CHttpRequest::OnStatus(const net::Notification& note) {
    net::Request* request = nullptr;
    {
        std::lock_guard lock(lock_);
        // Drops notifications that come before the exchange is published or after its outcome is
        // fixed.
        if (done_ || !platform_)
            return;
        request = platform_->request.get();
    }
    std::uint32_t error = 0;
    switch (note.event) {
    case net::Event::SendRequestComplete:
        error = request->receiveResponse();
        break;
    case net::Event::HeadersAvailable: {
        std::lock_guard lock(lock_);
        headersAvailable_ = true;
        progress_.notify_all();
        break;
    }
    case net::Event::DataAvailable:
        if (note.bytes == 0)
            Finish(*request);
        else
            error = request->readData(note.bytes);
        break;
    case net::Event::ReadComplete:
        if (note.data.empty()) {
            Finish(*request);
        } else {
            {
                std::lock_guard lock(lock_);
                reply_ += note.data;
            }
            error = request->queryDataAvailable();
        }
        break;
    case net::Event::Redirect:
        // A redirect within the same host is followed; one to another host ends the exchange
        // before it is followed.
        if (!SameHost(note.url)) {
            {
                std::lock_guard lock(lock_);
                status_ = statusRedirectRefused;
                location_ = WithoutUserInfo(note.url); // the HTTP client writes the credentials into it
                done_ = true;
                progress_.notify_all();
            }
            // done_ is already set, so the notification this cancel causes cannot overwrite the
            // refused status.
            request->cancel();
        }
        break;
    case net::Event::RequestError:
        error = note.error;
        break;
    case net::Event::HandleCreated:
        break;
    }
    if (error != 0)
        Fail(error);
}

void CHttpRequest::Fail(std::uint32_t error) {
    std::lock_guard lock(lock_);
    if (done_)
        return;
    // A cancel of this object's own ends the transfer with OperationCancelled: the status stays.
    if (error != net::error::OperationCancelled || !cancelled_)
        status_ = static_cast<LONG>(error);
    done_ = true;
    progress_.notify_all();
}

void CHttpRequest::Finish(net::Request& request) {
    // The client is asked before lock_ is taken, and the answers are dropped if another outcome
    // came first.
    const int status = request.statusCode();
    std::string reason = request.statusText();
    const auto location = request.header("Location");
    std::lock_guard lock(lock_);
    if (done_)
        return;
    // A cancelled exchange keeps its reply only under soft cancel and within the budget. Otherwise
    // the status stays initial and EndExchange turns it into a timeout.
    if (!cancelled_ || (softCancel_ && !BudgetSpent())) {
        status_ = status >= 100 && status <= 599 ? status : statusProtocolError;
        reason_ = std::move(reason);
        // With redirects off, a 302 with a Location header counts as refused, while a 304 without
        // one keeps its status. The body stays readable in both cases.
        if (!redirects_ && status >= 300 && status <= 399 && location) {
            status_ = statusRedirectRefused;
            location_ = WithoutUserInfo(*location);
        }
        collected_ = true;
    } else {
        reply_.clear();
    }
    done_ = true;
    progress_.notify_all();
}

bool CHttpRequest::SameHost(const std::string& url) const {
    const auto target = SplitUrl(url);
    std::lock_guard lock(lock_);
    // A URL that cannot be split matches no host, so such a redirect is refused.
    return target && lowerCase(target->host) == lowerCase(host_);
}

void CHttpRequest::SetState(LONG state) {
    CHttpEvents* hook = nullptr;
    {
        std::lock_guard lock(lock_);
        state_ = state;
        hook = hook_;
    }
    // Called without lock_, so the hook can use this object's methods; it may even delete the
    // object, so no member is touched afterwards.
    if (hook != nullptr)
        hook->OnStateChange(state);
}

void CHttpRequest::CloseHandles() {
    std::unique_ptr<Exchange> exchange;
    {
        std::lock_guard lock(lock_);
        exchange = std::move(platform_);
    }
    // Outside the lock: closing waits for a notification that is being delivered.
}

} // namespace QVR
