// One HTTP exchange of a connection. The reply body is kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace tessaly::net::http {

namespace detail {
class RequestCore;
}

class Request {
public:
    // Cancels a running transfer. No notification of this request is delivered once the destructor has
    // returned (nor, when it runs inside a notification, after that notification returns).
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void setContext(std::uintptr_t context);
    void setTimeouts(const Timeouts& timeouts);
    void setRedirectPolicy(RedirectPolicy policy);
    // Answers a challenge of one of the schemes (AuthScheme bits). Never sent to another host after a
    // redirect.
    void setCredentials(const std::string& user, const std::string& password, unsigned schemes);
    // One or more header lines "Name: value", separated by CR LF; a header of the same name is replaced.
    // Throws HttpError (InvalidOption) for a line without a name.
    void addHeaders(std::string_view lines);

    // Each returns 0 when done (synchronous) or accepted (asynchronous), else an error number.
    std::uint32_t send(std::string body = {});
    std::uint32_t receiveResponse();
    // Synchronous: *available is set. Asynchronous: DataAvailable brings the amount.
    std::uint32_t queryDataAvailable(std::size_t* available = nullptr);
    // Synchronous: *out receives up to max bytes. Asynchronous: ReadComplete brings them.
    std::uint32_t readData(std::size_t max, std::string* out = nullptr);
    // Ends a running transfer; the pending operation fails with OperationCancelled. Any thread.
    void cancel();

    // The reply, once HeadersAvailable came (or receiveResponse returned 0).
    int statusCode() const;
    std::string statusText() const;
    std::string rawHeaders() const; // status line and header lines, each ending in CR LF, then CR LF
    // The value of the first reply header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::string url() const;
    // The SHA-256 fingerprint of the certificate the server presented (canonical form), also after the
    // handshake failed; empty before any TLS handshake of this request.
    std::string serverCertificateFingerprint() const;

private:
    friend class Connection;
    explicit Request(std::shared_ptr<detail::RequestCore> core);
    std::shared_ptr<detail::RequestCore> core_;
};

} // namespace tessaly::net::http
