// One exchange of the request object: set up when it is opened, sent on its session's worker thread, its
// state and reply read from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "net/http_session.h"
#include "target.h"

namespace tessaly::xml::http {

struct Credentials {
    std::string user;
    std::string password;
};

enum class ReadyState : int { Opened = 1, HeadersReceived = 2, Receiving = 3, Done = 4 };

class Exchange {
public:
    // Throws net::http::HttpError for a verb or host that cannot make a request.
    Exchange(const std::string& verb, const Target& target, const std::optional<Credentials>& credentials);
    // Cancels a running transfer; no notification reaches the exchange once this returns.
    ~Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Throws ComError (E_INVALIDARG) for a name that is no token or a value that holds a line break, and
    // (E_UNEXPECTED) once the request is sent.
    void addHeader(const std::string& name, const std::string& value);
    // Starts the transfer. Throws ComError (E_UNEXPECTED) when it was started before, HttpError when it
    // cannot start.
    void start(std::string body);
    // Until the exchange ends; throws HttpError with its number when it failed.
    void wait();

    ReadyState state() const;
    // Each throws ComError (E_PENDING) before the reply is there (headers for the first three, the whole
    // body for text), and HttpError with its number when the exchange failed.
    int status() const;
    std::string statusText() const;
    std::optional<std::string> header(const std::string& name) const;
    std::string text() const;

private:
    void onNotification(const tessaly::net::http::Notification& n);
    void advance(ReadyState state, std::string_view data);
    void finish(std::uint32_t failure);
    // Under mutex_: throws unless the reply has come this far.
    void require(ReadyState least) const;

    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool started_ = false;
    ReadyState state_ = ReadyState::Opened;
    std::uint32_t failure_ = 0;
    std::string body_;

    // Last, so that the request goes first, then its connection and session.
    tessaly::net::http::Session session_{tessaly::net::http::Mode::Asynchronous};
    std::unique_ptr<tessaly::net::http::Connection> connection_;
    std::unique_ptr<tessaly::net::http::Request> request_;
};

} // namespace tessaly::xml::http
