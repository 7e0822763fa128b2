// The state of one request: its settings, its transfer on the session's worker and its reply.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "net/http_types.h"
#include "tls_policy.h"

namespace tessaly::net::http::detail {

// Only declared here: this header holds the session by shared_ptr and passes it by reference,
// neither of which needs the full type.
class SessionCore;

// A curl_slist is a chain of separately allocated nodes, so it takes curl_slist_free_all and not a
// plain delete.
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

class RequestCore : public std::enable_shared_from_this<RequestCore> {
public:
    // Expects a host that has passed isHostText and a verb that has passed isToken;
    // Session::connect and Connection::openRequest make these checks before they construct one.
    RequestCore(std::shared_ptr<SessionCore> session, std::string verb, std::string host, std::uint16_t port,
                std::string path, bool secure, std::uintptr_t context);
    ~RequestCore();

    const std::shared_ptr<SessionCore>& session() const { return session_; }

    // Any thread.
    void setContext(std::uintptr_t context);
    void setTimeouts(const Timeouts& timeouts);
    void setRedirectPolicy(RedirectPolicy policy);
    void setCredentials(const std::string& user, const std::string& password, unsigned schemes);
    void addHeaders(std::string_view lines);
    std::uint32_t send(std::string body);
    std::uint32_t receiveResponse();
    std::uint32_t queryDataAvailable(std::size_t* available);
    std::uint32_t readData(std::size_t max, std::string* out);
    void cancel();
    void close();

    int statusCode() const;
    std::string statusText() const;
    std::string rawHeaders() const;
    std::optional<std::string> header(std::string_view name) const;
    std::string url() const;
    // Needs no lock on mutex_, since TlsCheck guards its own fields. The value is empty before the
    // first certificate is seen, and is also set for a certificate that was refused.
    std::string serverCertificateFingerprint() const { return tls_.fingerprint(); }

    // Worker thread.
    void transferDone(SessionCore& session, CURLcode result);
    // SessionCore::run calls this for every tracked request in each round of its loop, whether or
    // not its transfer has moved.
    void deliverNotifications();
    // Called for the requests still tracked when the worker loop ends, while the multi handle
    // still exists.
    void detach(SessionCore& session);

private:
    enum class Phase { Idle, Running, Redirecting, Finished, Failed };
    enum class Op { Receive, Query, Read };
    struct PendingOp {
        Op op;
        std::size_t max = 0;
    };

    void startTransfer(SessionCore& session);
    std::uint32_t configure();
    void fail(std::uint32_t code);
    void takeReply(int status);
    bool followRedirect(const std::string& target, int status);
    void pump(std::vector<Notification>& out);
    Notification note(Event event) const;
    std::uint32_t pendingOrSync(PendingOp op);
    void waitWhileRunning(std::unique_lock<std::mutex>& lock);

    // Static because libcurl takes plain C function pointers. For both callbacks libcurl treats a
    // return value other than size * count as an error and aborts the transfer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    // Shared ownership keeps the core, and with it the multi handle, alive for as long as the
    // request exists.
    const std::shared_ptr<SessionCore> session_;
    const Mode mode_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Recursive, so the thread that is running a notification can lock it again when the callback
    // calls back into the request.
    std::recursive_mutex delivering_; // held while a notification of this request runs

    std::string verb_;
    std::string host_;
    std::uint16_t port_;
    std::string path_;
    bool secure_;
    std::string url_;
    std::uintptr_t context_;
    Timeouts timeouts_;
    RedirectPolicy policy_ = RedirectPolicy::Follow;
    std::string user_;
    std::string password_;
    unsigned schemes_ = 0;
    // A vector and not a map, so the same name can appear more than once and the order is kept.
    std::vector<std::pair<std::string, std::string>> headers_; // lower-cased name, whole line
    std::string body_;

    Phase phase_ = Phase::Idle;
    std::uint32_t error_ = 0;
    bool closed_ = false;
    bool firstByte_ = false;
    bool sendNotified_ = false;
    bool errorNotified_ = false;
    int redirects_ = 0;
    std::deque<PendingOp> ops_;
    std::vector<Notification> early_; // redirects, delivered before anything else pending

    int status_ = 0;
    std::string rawHeaders_;
    std::string reply_;
    std::size_t readOffset_ = 0;

    // Worker thread only.
    bool inMulti_ = false;
    CurlList headerList_;
    CurlList connectTo_;
    std::string incomingHeaders_;
    std::string incomingBody_;
    TlsCheck tls_;
    // Members are destroyed in reverse order, so the handle goes before the lists and tls_.
    // libcurl does not copy a list it is given, and the TLS hook works through a bare pointer to
    // the check, so members added for the handle to point at belong above this one.
    CurlEasy easy_; // last: cleaned up first
};

} // namespace tessaly::net::http::detail
