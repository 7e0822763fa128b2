/*
 * Runs one HTTP request on libcurl for synchronous and asynchronous callers. send resets the state
 * and posts startTransfer to the session, where configure prepares the easy handle. onHeader and
 * onBody gather the reply in the incoming buffers until transferDone publishes it, follows a
 * redirect or records a failure. mutex_ guards the phase, the settings and the published reply,
 * and phase_ decides which calls are accepted. A synchronous caller waits on changed_; an
 * asynchronous one queues operations, which pump answers as notifications.
 */
#include "request_core.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "endpoint_map.h"
#include "net/http_errors.h"
#include "session_core.h"
#include "url_text.h"

namespace tessaly::net::http::detail {

namespace {

// Ten redirects are followed after one send; the eleventh fails with RedirectFailed.
constexpr int maxRedirects = 10;

// certificateRefusal is the reason TlsCheck noted, 0 for none. It replaces the general
// SecureFailure, because libcurl's own code does not tell an expired certificate from one for
// another host.
std::uint32_t errorFor(CURLcode result, std::uint32_t certificateRefusal) {
    switch (result) {
    case CURLE_OK:
        return 0;
    case CURLE_OPERATION_TIMEDOUT:
        return error::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return error::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return error::CannotConnect;
    case CURLE_URL_MALFORMAT:
        return error::InvalidUrl;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return certificateRefusal != 0 ? certificateRefusal : error::SecureFailure;
    case CURLE_LOGIN_DENIED:
        return error::LoginFailure;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return error::ConnectionError;
    // Every URL is http or https: an unsupported protocol is a reply without a status line (HTTP/0.9).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return error::InvalidServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
        return error::OperationCancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return error::RedirectFailed;
    default:
        return error::InternalError;
    }
}

// Returns null both for no lines and when memory runs out. curl_slist_append leaves the old list
// alone when it fails, so that list is freed here.
CurlList makeList(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    return CurlList(list);
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part that is missing or cannot be read gives an empty string. libcurl allocates the text, so
// curl_free has to release it.
std::string urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

} // namespace

// Mode and timeouts are copied from the session now, so later changes there do not reach this
// request. They are read through session_ because the parameter has been moved from. url_ is built
// from other members, which must therefore be declared before it.
RequestCore::RequestCore(std::shared_ptr<SessionCore> session, std::string verb, std::string host,
                         std::uint16_t port, std::string path, bool secure, std::uintptr_t context)
    : session_(std::move(session)), mode_(session_->mode()), verb_(std::move(verb)), host_(std::move(host)),
      port_(port), path_(std::move(path)), secure_(secure), url_(buildUrl(secure_, host_, port_, path_)),
      context_(context), timeouts_(session_->timeouts()) {}

RequestCore::~RequestCore() = default;

void RequestCore::setContext(std::uintptr_t context) {
    std::lock_guard lock(mutex_);
    context_ = context;
}

void RequestCore::setTimeouts(const Timeouts& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

void RequestCore::setRedirectPolicy(RedirectPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

void RequestCore::setCredentials(const std::string& user, const std::string& password, unsigned schemes) {
    std::lock_guard lock(mutex_);
    user_ = user;
    password_ = password;
    // Bits for other schemes are dropped. If none remain, configure sends no credentials.
    schemes_ = schemes & (AuthBasic | AuthDigest);
}

// Takes lines separated by CR LF; the last may lack it, and empty lines are skipped. All lines are
// parsed before headers_ is touched, so a bad one throws and changes nothing. A name given again
// replaces the earlier line in its place: "X-A: 1" and then "x-a: 2" leaves only "x-a: 2".
void RequestCore::addHeaders(std::string_view lines) {
    std::vector<std::pair<std::string, std::string>> parsed;
    while (!lines.empty()) {
        const auto end = lines.find("\r\n");
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 2);
        if (line.empty())
            continue;
        // A CR or LF alone inside a line is refused too, since a server could take it for the
        // start of another header.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)) ||
            line.find_first_of("\r\n") != std::string_view::npos)
            throw HttpError(error::InvalidOption, "not a header line: " + std::string(line));
        parsed.emplace_back(lowerCase(line.substr(0, colon)), std::string(line));
    }
    std::lock_guard lock(mutex_);
    for (auto& [name, line] : parsed) {
        auto same = std::find_if(headers_.begin(), headers_.end(),
                                 [&key = name](const auto& h) { return h.first == key; });
        if (same != headers_.end())
            same->second = std::move(line);
        else
            headers_.emplace_back(std::move(name), std::move(line));
    }
}

// Can be called again once a transfer has finished or failed, but not while one runs.
// Asynchronously, 0 means only that the transfer was posted; a later failure arrives as
// RequestError.
std::uint32_t RequestCore::send(std::string body) {
    std::unique_lock lock(mutex_);
    if (closed_ || phase_ == Phase::Running || phase_ == Phase::Redirecting)
        return error::IncorrectHandleState;
    body_ = std::move(body);
    phase_ = Phase::Running;
    error_ = 0;
    // Everything left from an earlier send is cleared before the lock is released, so the new
    // transfer cannot report an old reply or skip a notification.
    firstByte_ = sendNotified_ = errorNotified_ = false;
    redirects_ = 0;
    ops_.clear();
    early_.clear();
    status_ = 0;
    rawHeaders_.clear();
    reply_.clear();
    readOffset_ = 0;
    lock.unlock();
    // The job holds a shared_ptr, which keeps the core alive until it has run.
    session_->post([self = shared_from_this()](SessionCore& session) { self->startTransfer(session); });
    if (mode_ == Mode::Asynchronous)
        return 0;
    lock.lock();
    waitWhileRunning(lock);
    return phase_ == Phase::Failed ? error_ : 0;
}

// The caller must hold the lock; the wait releases it so that the transfer can change phase_. fail
// and takeReply wake it.
void RequestCore::waitWhileRunning(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return phase_ != Phase::Running && phase_ != Phase::Redirecting; });
}

// Common path of the three calls that need a reply, refused before the first send. Synchronously
// it waits for the end of the transfer. Asynchronously it queues the operation and returns 0, even
// if the transfer has already ended.
std::uint32_t RequestCore::pendingOrSync(PendingOp op) {
    std::unique_lock lock(mutex_);
    if (closed_ || phase_ == Phase::Idle)
        return error::IncorrectHandleState;
    if (mode_ == Mode::Asynchronous) {
        ops_.push_back(op);
        lock.unlock();
        // The job does nothing itself: it gives the session work, as no transfer event may be due
        // to make it look at the queue.
        session_->post([](SessionCore&) {});
        return 0;
    }
    waitWhileRunning(lock);
    return phase_ == Phase::Failed ? error_ : 0;
}

std::uint32_t RequestCore::receiveResponse() {
    return pendingOrSync({Op::Receive});
}

std::uint32_t RequestCore::queryDataAvailable(std::size_t* available) {
    const std::uint32_t result = pendingOrSync({Op::Query});
    if (result == 0 && mode_ == Mode::Synchronous && available != nullptr) {
        std::lock_guard lock(mutex_);
        *available = reply_.size() - readOffset_;
    }
    return result;
}

// Each read takes the next part of the buffered reply. With 10 bytes and max 8, the first read
// gives 8, the second 2, and later ones succeed with none, which marks the end. A null out still
// moves the offset.
std::uint32_t RequestCore::readData(std::size_t max, std::string* out) {
    const std::uint32_t result = pendingOrSync({Op::Read, max});
    if (result == 0 && mode_ == Mode::Synchronous) {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(max, reply_.size() - readOffset_);
        if (out != nullptr)
            out->assign(reply_, readOffset_, n);
        readOffset_ += n;
    }
    return result;
}

// The phase changes at once, so a waiting caller wakes without waiting for libcurl. A request that
// is not running is left as it is.
void RequestCore::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Running && phase_ != Phase::Redirecting)
            return;
        fail(error::OperationCancelled);
    }
    // The multi handle may not be used from two threads at once, so the removal is left to a
    // session job.
    session_->post([self = shared_from_this()](SessionCore& session) {
        if (self->inMulti_) {
            curl_multi_remove_handle(session.multi(), self->easy_.get());
            self->inMulti_ = false;
        }
    });
}

void RequestCore::close() {
    {
        std::lock_guard lock(mutex_);
        // closed_ must be set before the wait below. A delivery in progress holds delivering_, so
        // the wait lasts until its callback returns; one that takes delivering_ later sees closed_
        // and calls nothing. No callback therefore starts after close returns.
        closed_ = true;
        if (phase_ == Phase::Running || phase_ == Phase::Redirecting)
            fail(error::OperationCancelled);
    }
    { std::lock_guard waitForNotification(delivering_); }
    session_->post([self = shared_from_this()](SessionCore& session) { self->detach(session); });
}

void RequestCore::detach(SessionCore& session) {
    if (inMulti_) {
        curl_multi_remove_handle(session.multi(), easy_.get());
        inMulti_ = false;
    }
    session.untrack(shared_from_this());
}

// The caller must hold mutex_.
void RequestCore::fail(std::uint32_t code) {
    phase_ = Phase::Failed;
    error_ = code;
    changed_.notify_all();
}

// Starts the first transfer and also the one after a redirect. close or cancel may have come
// between posting and running, so the phase is checked again under the lock before libcurl is
// given anything.
void RequestCore::startTransfer(SessionCore& session) {
    session.track(shared_from_this());
    std::unique_lock lock(mutex_);
    if (closed_ || (phase_ != Phase::Running && phase_ != Phase::Redirecting))
        return;
    phase_ = Phase::Running;
    if (const std::uint32_t problem = configure(); problem != 0) {
        fail(problem);
        return;
    }
    lock.unlock();
    if (curl_multi_add_handle(session.multi(), easy_.get()) != CURLM_OK) {
        lock.lock();
        fail(error::InternalError);
        return;
    }
    inMulti_ = true;
}

// Called with mutex_ held; returns 0 or the error to fail with. The handle is reused after a
// redirect or a second send. The reset clears its options, or credentials dropped by
// followRedirect would still be set on it; open connections survive it.
std::uint32_t RequestCore::configure() {
    if (easy_)
        curl_easy_reset(easy_.get());
    else
        easy_.reset(curl_easy_init());
    CURL* e = easy_.get();
    if (e == nullptr)
        return error::OutOfHandles;
    tls_.setHost(host_);
    tls_.clearRefusal();
    incomingHeaders_.clear();
    incomingBody_.clear();

    // The options up to the check of ok must all be accepted: the first refusal skips the rest,
    // and nothing is sent with half of the TLS setup.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK;
    // Leads from the easy handle back to this object when libcurl reports a transfer as done.
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, this) == CURLE_OK;
    // Without this libcurl may use signals for timeouts, which does not work in a program with
    // several threads.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // An empty string also turns off the proxies named in environment variables.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    // transferDone handles redirects itself, so that the policy, the limit and the rules of
    // followRedirect apply.
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &RequestCore::onHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RequestCore::onBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    // The certificate is checked by TlsCheck, not by libcurl: the policy accepts pinned certificates.
    ok = ok && curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
    // A resumed TLS session would skip the part of the handshake in which the server shows its
    // certificate.
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &TlsCheck::install) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &tls_) == CURLE_OK;
    if (!ok)
        return error::SecureFailure;

    // libcurl reads 0 as its default of 300 s; no limit is the longest it takes.
    const long connectMs =
        timeouts_.connect.count() > 0 ? static_cast<long>(timeouts_.connect.count()) : LONG_MAX;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    if (timeouts_.receive.count() > 0) {
        // The receive timeout is a limit on silence, not on the whole transfer: it ends after this
        // many seconds below 1 byte per second. libcurl counts whole seconds, so the time is
        // rounded up: 2500 ms gives 3499 / 1000 = 3.
        const long seconds = std::max<long>(1, static_cast<long>((timeouts_.receive.count() + 999) / 1000));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    }

    // libcurl does not copy its lists, so connectTo_ and headerList_ keep them for as long as the
    // handle uses them. An empty map gives null, which means no rerouting.
    connectTo_ = makeList(testEndpointMap());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo_.get());

    std::vector<std::string> lines;
    const auto given = [this](std::string_view name) {
        return std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) { return h.first == name; });
    };
    for (const auto& header : headers_)
        lines.push_back(header.second);
    // Only the headers given are sent: none of libcurl's defaults.
    for (const char* name : {"Accept", "Expect", "Content-Type"})
        if (!given(lowerCase(name)))
            lines.push_back(std::string(name) + ":");
    // The list cannot be empty, as the loop above adds each of its three names that was not given;
    // null therefore means no memory. A name with nothing after the colon tells libcurl to leave
    // that header out.
    headerList_ = makeList(lines);
    if (!headerList_)
        return error::InternalError;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_.get());

    if (verb_ == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (verb_ == "GET" && body_.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        // libcurl keeps the pointer without copying, so body_ must not change while the transfer
        // runs. The explicit size allows zero bytes in it. This option makes the request a POST,
        // so other verbs, a GET with a body among them, need their name set below.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        if (verb_ != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    }

    if (schemes_ != 0 && !user_.empty()) {
        unsigned long mask = 0;
        if (schemes_ & AuthBasic)
            mask |= CURLAUTH_BASIC;
        if (schemes_ & AuthDigest)
            mask |= CURLAUTH_DIGEST;
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, mask);
        curl_easy_setopt(e, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str());
    }
    return 0;
}

// libcurl calls this once per header line. It must return the full size it was given, whatever was
// stored, or the transfer is aborted.
std::size_t RequestCore::onHeader(char* data, std::size_t size, std::size_t count, void* arg) {
    auto* self = static_cast<RequestCore*>(arg);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new reply begins (after 100 Continue or an authentication challenge): only the last counts.
        self->incomingHeaders_.clear();
        self->incomingBody_.clear();
        std::lock_guard lock(self->mutex_);
        self->firstByte_ = true;
    }
    // A line that a server ended in LF alone is kept ending in CR LF, as every line of the raw headers does.
    std::string_view text = line;
    // "A: 1\n" and "A: 1\r\n" are both stored as "A: 1\r\n", so header and statusText need to look
    // for one line end only.
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        self->incomingHeaders_.append(text).append("\r\n");
    } else {
        self->incomingHeaders_.append(text);
    }
    return line.size();
}

std::size_t RequestCore::onBody(char* data, std::size_t size, std::size_t count, void* arg) {
    auto* self = static_cast<RequestCore*>(arg);
    self->incomingBody_.append(data, size * count);
    return size * count;
}

// Takes the handle out of the multi handle first, because a redirect adds it again.
void RequestCore::transferDone(SessionCore& session, CURLcode result) {
    curl_multi_remove_handle(session.multi(), easy_.get());
    inMulti_ = false;
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location);
    // The address belongs to the easy handle and is lost when configure resets it, so it is
    // copied.
    const std::string target = location != nullptr ? location : "";

    std::unique_lock lock(mutex_);
    // After cancel or close the phase is already Failed, and the late result is dropped.
    if (phase_ != Phase::Running)
        return;
    if (result != CURLE_OK) {
        fail(errorFor(result, tls_.refusal()));
        return;
    }
    if (policy_ == RedirectPolicy::Follow && status >= 300 && status < 400 && !target.empty()) {
        if (!followRedirect(target, static_cast<int>(status)))
            return;
        if (mode_ == Mode::Synchronous) {
            // startTransfer locks mutex_ itself. The phase stays Running, so the waiting caller
            // sleeps on through the redirect.
            lock.unlock();
            startTransfer(session);
            return;
        }
        phase_ = Phase::Redirecting;
        // The notification waits in early_, where pump picks it up even though the request has not
        // finished.
        Notification redirect = note(Event::Redirect);
        redirect.url = target;
        early_.push_back(std::move(redirect));
        session.post([self = shared_from_this()](SessionCore& s) { self->startTransfer(s); });
        return;
    }
    takeReply(static_cast<int>(status));
}

// Points the request at the target, or calls fail and returns false. The caller holds mutex_.
// Besides a target that cannot be parsed, it refuses schemes other than http and https, and a step
// from https down to http.
bool RequestCore::followRedirect(const std::string& target, int status) {
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (++redirects_ > maxRedirects || !parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) {
        fail(error::RedirectFailed);
        return false;
    }
    const std::string scheme = lowerCase(urlPart(parsed.get(), CURLUPART_SCHEME));
    const std::string host = urlPart(parsed.get(), CURLUPART_HOST);
    if ((scheme != "http" && scheme != "https") || (secure_ && scheme == "http") || host.empty()) {
        fail(error::RedirectFailed);
        return false;
    }
    // The credentials were given for the first host and are not sent to another.
    if (lowerCase(host) != lowerCase(host_)) {
        user_.clear();
        password_.clear();
        schemes_ = 0;
    }
    // An IPv6 host comes in brackets: "[::1]" is stored as "::1".
    host_ = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    secure_ = scheme == "https";
    url_ = target;
    // A 303 turns into a GET except for HEAD, and a 301 or 302 only for POST. Other cases, such as
    // 307 or a PUT answered with 301, repeat the verb and the body.
    if ((status == 303 && verb_ != "HEAD") || ((status == 301 || status == 302) && verb_ == "POST")) {
        verb_ = "GET";
        body_.clear();
    }
    return true;
}

// Publishes the reply under mutex_, which the caller holds. Until now the text sat in the incoming
// buffers, which the callbacks fill without the lock, so readers see no partial reply.
void RequestCore::takeReply(int status) {
    status_ = status;
    rawHeaders_ = std::move(incomingHeaders_);
    reply_ = std::move(incomingBody_);
    readOffset_ = 0;
    phase_ = Phase::Finished;
    changed_.notify_all();
}

Notification RequestCore::note(Event event) const {
    Notification n;
    n.event = event;
    n.context = context_;
    return n;
}

// Turns the state into notifications, with mutex_ held. The order is fixed: the request was sent,
// then redirects, then the failure or the answers to queued operations in the order of the calls.
// Operations stay queued while the transfer runs.
void RequestCore::pump(std::vector<Notification>& out) {
    if (phase_ == Phase::Idle)
        return;
    // The first status line proves that the request went out. A failure before it is reported
    // without this notification.
    if (!sendNotified_ && (firstByte_ || phase_ == Phase::Finished)) {
        out.push_back(note(Event::SendRequestComplete));
        sendNotified_ = true;
    }
    for (auto& early : early_)
        out.push_back(std::move(early));
    early_.clear();
    if (phase_ == Phase::Failed) {
        // One RequestError stands for the whole failure, and operations still queued are dropped
        // without an answer.
        if (!errorNotified_) {
            Notification failure = note(Event::RequestError);
            failure.error = error_;
            out.push_back(std::move(failure));
            errorNotified_ = true;
        }
        ops_.clear();
        return;
    }
    if (phase_ != Phase::Finished)
        return;
    for (; !ops_.empty(); ops_.pop_front()) {
        const PendingOp op = ops_.front();
        switch (op.op) {
        case Op::Receive:
            out.push_back(note(Event::HeadersAvailable));
            break;
        case Op::Query: {
            Notification available = note(Event::DataAvailable);
            available.bytes = reply_.size() - readOffset_;
            out.push_back(std::move(available));
            break;
        }
        case Op::Read: {
            Notification read = note(Event::ReadComplete);
            // The offset moves at once, so a query queued behind this read counts only what is
            // left.
            read.bytes = std::min(op.max, reply_.size() - readOffset_);
            read.data = reply_.substr(readOffset_, read.bytes);
            readOffset_ += read.bytes;
            out.push_back(std::move(read));
            break;
        }
        }
    }
}

// Collects under mutex_ but calls back without it, so the callback can call methods such as
// readData that take it. closed_ is checked again before each call, because close may come between
// two notifications.
void RequestCore::deliverNotifications() {
    std::vector<Notification> out;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || mode_ == Mode::Synchronous)
            return;
        pump(out);
    }
    if (out.empty())
        return;
    const StatusCallback callback = session_->callback();
    std::lock_guard delivering(delivering_);
    for (const auto& notification : out) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
        }
        if (callback)
            callback(notification);
    }
}

int RequestCore::statusCode() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found". It is empty before
// a reply and when the server sent no reason.
std::string RequestCore::statusText() const {
    std::lock_guard lock(mutex_);
    const std::string_view line = std::string_view(rawHeaders_).substr(0, rawHeaders_.find("\r\n"));
    const auto first = line.find(' ');
    if (first == std::string_view::npos)
        return {};
    const auto second = line.find(' ', first + 1);
    return second == std::string_view::npos ? std::string{} : std::string(line.substr(second + 1));
}

std::string RequestCore::rawHeaders() const {
    std::lock_guard lock(mutex_);
    return rawHeaders_;
}

// Returns the first header of that name, ignoring case, without the spaces and tabs around its
// value. A header that is present but empty gives an empty string, a missing one nullopt.
std::optional<std::string> RequestCore::header(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const std::string wanted = lowerCase(name);
    std::string_view rest(rawHeaders_);
    bool statusLine = true;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        // True only for the first line, the status line, which is no header even if it holds a
        // colon.
        if (std::exchange(statusLine, false))
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || lowerCase(line.substr(0, colon)) != wanted)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

// After redirects this is the address last followed, not the one first built.
std::string RequestCore::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

} // namespace tessaly::net::http::detail
