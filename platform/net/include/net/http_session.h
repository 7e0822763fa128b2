// The HTTP client's session and connection. A session owns one worker thread that runs every transfer
// of its requests and delivers their notifications, and one pool of keep-alive connections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/http_types.h"

namespace tessaly::net::http {

namespace detail {
class SessionCore;
}
class Connection;
class Request;

class Session {
public:
    explicit Session(Mode mode = Mode::Synchronous);
    // Ends the worker once every connection and request of the session is closed too.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void setStatusCallback(StatusCallback callback);
    // Given to the notifications of connections and requests created afterwards.
    void setContext(std::uintptr_t context);
    void setTimeouts(const Timeouts& timeouts);

    // Throws HttpError (InvalidUrl) for a host that is not a plain name or address.
    std::unique_ptr<Connection> connect(const std::string& host, std::uint16_t port);

private:
    std::shared_ptr<detail::SessionCore> core_;
};

class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }

    // The path is sent as given, with bytes that cannot stand in a request line percent-encoded. The
    // request takes the session's context value of this moment.
    std::unique_ptr<Request> openRequest(const std::string& verb, const std::string& path, bool secure);

private:
    friend class Session;
    Connection(std::shared_ptr<detail::SessionCore> core, std::string host, std::uint16_t port);

    std::shared_ptr<detail::SessionCore> core_;
    std::string host_;
    std::uint16_t port_;
};

} // namespace tessaly::net::http
