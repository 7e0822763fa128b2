/*
 * Runs one asynchronous HTTP request as a chain in which each notification makes the next call,
 * from sending through reading the body piece by piece. start sets the chain off, onNotification
 * carries it on, and finish ends it and wakes wait. What both sides share (started_, state_,
 * failure_, body_) is guarded by mutex_, and the reply's readers pass require first.
 */
#include "exchange.h"

#include "com/comerror.h"
#include "net/http_errors.h"
#include "response_text.h"

namespace tessaly::xml::http {

namespace {

namespace net = tessaly::net::http;
using tessaly::com::ComError;

// Accepts printable ASCII other than the separators: "X-Id" passes, "X Id" and "X:Id" do not. A
// colon or line break in a name would change the header line that addHeader builds.
bool isToken(const std::string& text) {
    static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || separators.find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

net::HttpError failureOf(std::uint32_t code) {
    return net::HttpError(code, net::errorText(code).value_or("HTTP error " + std::to_string(code)));
}

} // namespace

Exchange::Exchange(const std::string& verb, const Target& target,
                   const std::optional<Credentials>& credentials) {
    // Set before the connection and the request are made; onNotification does not touch request_
    // for HandleCreated.
    session_.setStatusCallback([this](const net::Notification& n) { onNotification(n); });
    connection_ = session_.connect(target.host, target.port);
    request_ = connection_->openRequest(verb, target.path, target.secure);
    if (credentials) {
        request_->setCredentials(credentials->user, credentials->password, net::AuthBasic | net::AuthDigest);
    }
}

void Exchange::addHeader(const std::string& name, const std::string& value) {
    if (!isToken(name)) {
        throw ComError(E_INVALIDARG, ("not a header name: \"" + name + "\"").c_str());
    }
    // The length is given because a view made from the bare literal would end before the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw ComError(E_INVALIDARG, ("the value of header " + name + " holds a line break").c_str());
    }
    // Held until the header is added, so that start cannot mark the request as sent between the
    // check and the addition.
    std::lock_guard lock(mutex_);
    if (started_) {
        throw ComError(E_UNEXPECTED, "the request has been sent");
    }
    request_->addHeaders(name + ": " + value);
}

void Exchange::start(std::string body) {
    {
        std::lock_guard lock(mutex_);
        if (started_) {
            throw ComError(E_UNEXPECTED, "the request has been sent; open it again first");
        }
        // Set before sending, so of two concurrent calls only one sends. It stays set when sending
        // fails.
        started_ = true;
    }
    // Sent without mutex_, which the notifications take themselves.
    if (const std::uint32_t code = request_->send(std::move(body)); code != 0) {
        // Besides the exception here, the failure is recorded, so that wait and the readers end
        // with the same number.
        finish(code);
        throw failureOf(code);
    }
}

void Exchange::wait() {
    {
        std::unique_lock lock(mutex_);
        // The condition also covers an exchange that ended before the wait began and wakeups
        // without cause.
        done_.wait(lock, [this] { return state_ == ReadyState::Done; });
    }
    require(ReadyState::Done);
}

ReadyState Exchange::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Exchange::require(ReadyState least) const {
    std::lock_guard lock(mutex_);
    // Tested first, because a failed exchange is Done as well and would pass the check below.
    if (failure_ != 0) {
        throw failureOf(failure_);
    }
    // The states are ordered by number: Receiving (3) satisfies HeadersReceived (2), but not Done
    // (4).
    if (state_ < least) {
        throw ComError(E_PENDING, "the reply has not been received yet");
    }
}

int Exchange::status() const {
    require(ReadyState::HeadersReceived);
    return request_->statusCode();
}

std::string Exchange::statusText() const {
    require(ReadyState::HeadersReceived);
    return request_->statusText();
}

std::optional<std::string> Exchange::header(const std::string& name) const {
    require(ReadyState::HeadersReceived);
    return request_->header(name);
}

std::string Exchange::text() const {
    require(ReadyState::Done);
    std::string body;
    {
        // Only the copy is made under the lock; the conversion runs without holding up
        // notifications.
        std::lock_guard lock(mutex_);
        body = body_;
    }
    return responseText(body, request_->header("Content-Type"));
}

// The first end counts: a later failure neither replaces the recorded number nor undoes a success.
void Exchange::finish(std::uint32_t failure) {
    std::lock_guard lock(mutex_);
    if (state_ == ReadyState::Done) {
        return;
    }
    failure_ = failure;
    state_ = ReadyState::Done;
    done_.notify_all();
}

// Data and state change under one lock, so no reader sees one without the other.
void Exchange::advance(ReadyState state, std::string_view data) {
    std::lock_guard lock(mutex_);
    body_ += data;
    state_ = state;
}

// A body of 5 bytes runs DataAvailable(5), readData(5), ReadComplete, queryDataAvailable,
// DataAvailable(0), Done. The calls on request_ are made without mutex_, and a nonzero result from
// one ends the exchange, as no further notification may follow it.
void Exchange::onNotification(const net::Notification& n) {
    std::uint32_t code = 0;
    switch (n.event) {
    case net::Event::SendRequestComplete:
        code = request_->receiveResponse();
        break;
    case net::Event::HeadersAvailable:
        advance(ReadyState::HeadersReceived, {});
        code = request_->queryDataAvailable();
        break;
    case net::Event::DataAvailable:
        if (n.bytes == 0) {
            finish(0);
            return;
        }
        code = request_->readData(n.bytes);
        break;
    case net::Event::ReadComplete:
        advance(ReadyState::Receiving, n.data);
        code = request_->queryDataAvailable();
        break;
    case net::Event::RequestError:
        finish(n.error);
        return;
    case net::Event::HandleCreated:
    case net::Event::Redirect:
        return;
    }
    if (code != 0) {
        finish(code);
    }
}

} // namespace tessaly::xml::http
