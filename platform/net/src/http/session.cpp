/*
 * Hands out the public session, connection and request handles over one shared SessionCore.
 * Session and Connection each retain the core when created and release it when destroyed, so a
 * connection may outlive its session and the worker runs on until the last retained handle is
 * released. Host and port are checked when a connection is made, the verb when a request is
 * opened.
 */
#include "net/http_session.h"

#include "net/http_errors.h"
#include "net/http_request.h"
#include "request_core.h"
#include "session_core.h"
#include "url_text.h"

namespace tessaly::net::http {

// A new core counts no handles, so this first retain must come before any release.
Session::Session(Mode mode) : core_(detail::SessionCore::create(mode)) {
    core_->retain();
}

Session::~Session() {
    core_->release();
}

void Session::setStatusCallback(StatusCallback callback) {
    core_->setCallback(std::move(callback));
}

void Session::setContext(std::uintptr_t context) {
    core_->setContext(context);
}

void Session::setTimeouts(const Timeouts& timeouts) {
    core_->setTimeouts(timeouts);
}

std::unique_ptr<Connection> Session::connect(const std::string& host, std::uint16_t port) {
    if (!detail::isHostText(host) || port == 0)
        throw HttpError(error::InvalidUrl, "not a host name or address: " + host);
    std::unique_ptr<Connection> connection(new Connection(core_, host, port));
    // The callback is copied out of the core and runs on the caller's thread with no core lock
    // held, so it may use the session. It runs before the caller has received the connection.
    if (core_->mode() == Mode::Asynchronous)
        if (const auto callback = core_->callback())
            callback(Notification{Event::HandleCreated, core_->context(), 0, 0, {}, {}});
    return connection;
}

Connection::Connection(std::shared_ptr<detail::SessionCore> core, std::string host, std::uint16_t port)
    : core_(std::move(core)), host_(std::move(host)), port_(port) {
    core_->retain();
}

Connection::~Connection() {
    core_->release();
}

std::unique_ptr<Request> Connection::openRequest(const std::string& verb, const std::string& path,
                                                 bool secure) {
    if (!detail::isToken(verb))
        throw HttpError(error::InvalidOption, "not a request verb: " + verb);
    // Read once, so the request and its HandleCreated notification carry the same context even if
    // another thread changes it meanwhile.
    const std::uintptr_t context = core_->context();
    auto request = std::unique_ptr<Request>(
        new Request(std::make_shared<detail::RequestCore>(core_, verb, host_, port_, path, secure, context)));
    if (core_->mode() == Mode::Asynchronous)
        if (const auto callback = core_->callback())
            callback(Notification{Event::HandleCreated, context, 0, 0, {}, {}});
    return request;
}

} // namespace tessaly::net::http
