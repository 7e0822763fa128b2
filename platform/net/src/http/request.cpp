/*
 * Public handle of a request: it passes calls on to a shared RequestCore and ties the request to
 * its session. The constructor retains the session and the destructor releases it, so the two must
 * stay paired. The core may outlive the handle, since jobs in the session hold it too.
 */
#include "net/http_request.h"

#include "request_core.h"
#include "session_core.h"

namespace tessaly::net::http {

Request::Request(std::shared_ptr<detail::RequestCore> core) : core_(std::move(core)) {
    core_->session()->retain();
}

Request::~Request() {
    // close still posts a job to the session, so the session is released only afterwards.
    core_->close();
    core_->session()->release();
}

void Request::setContext(std::uintptr_t context) {
    core_->setContext(context);
}
void Request::setTimeouts(const Timeouts& timeouts) {
    core_->setTimeouts(timeouts);
}
void Request::setRedirectPolicy(RedirectPolicy policy) {
    core_->setRedirectPolicy(policy);
}
void Request::setCredentials(const std::string& user, const std::string& password, unsigned schemes) {
    core_->setCredentials(user, password, schemes);
}
void Request::addHeaders(std::string_view lines) {
    core_->addHeaders(lines);
}
std::uint32_t Request::send(std::string body) {
    return core_->send(std::move(body));
}
std::uint32_t Request::receiveResponse() {
    return core_->receiveResponse();
}
// In asynchronous mode the pointer is left untouched; the count arrives in a notification. The
// same goes for readData.
std::uint32_t Request::queryDataAvailable(std::size_t* available) {
    return core_->queryDataAvailable(available);
}
std::uint32_t Request::readData(std::size_t max, std::string* out) {
    return core_->readData(max, out);
}
void Request::cancel() {
    core_->cancel();
}
int Request::statusCode() const {
    return core_->statusCode();
}
std::string Request::statusText() const {
    return core_->statusText();
}
std::string Request::rawHeaders() const {
    return core_->rawHeaders();
}
std::optional<std::string> Request::header(std::string_view name) const {
    return core_->header(name);
}
std::string Request::url() const {
    return core_->url();
}
std::string Request::serverCertificateFingerprint() const {
    return core_->serverCertificateFingerprint();
}

} // namespace tessaly::net::http
