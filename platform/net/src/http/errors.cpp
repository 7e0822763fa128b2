/*
 * Maps the module's numeric error codes to fixed English sentences. The table is built at compile
 * time and searched from the front, which is enough for so few entries. A code without an entry
 * gives nullopt instead of a general text, so the caller can choose its own wording.
 */
#include "net/http_errors.h"

#include <array>
#include <utility>

namespace tessaly::net::http {

std::optional<std::string> errorText(std::uint32_t code) {
    // The size must be changed together with the entries. Too many do not compile, but too few
    // leave pairs of 0 and a null pointer at the end, and looking up code 0 would then build a
    // string from null.
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 23> texts{{
        {error::OutOfHandles, "No more handles could be generated at this time."},
        {error::Timeout, "The operation timed out."},
        {error::InternalError, "An internal error occurred."},
        {error::InvalidUrl, "The URL is invalid."},
        {error::UnrecognizedScheme, "The URL does not use a recognized protocol."},
        {error::NameNotResolved, "The server name or address could not be resolved."},
        {error::InvalidOption, "A request to set an option specified an invalid value."},
        {error::LoginFailure, "The login attempt failed."},
        {error::OperationCancelled, "The operation was canceled."},
        {error::IncorrectHandleType, "The type of handle supplied is incorrect for this operation."},
        {error::IncorrectHandleState, "The handle is in the wrong state for the requested operation."},
        {error::CannotConnect, "A connection with the server could not be established."},
        {error::ConnectionError, "The connection with the server was terminated abnormally."},
        {error::SecureCertDateInvalid, "The date in the certificate is invalid or has expired."},
        {error::SecureCertCnInvalid, "The host name in the certificate is invalid or does not match."},
        {error::ClientAuthCertNeeded, "The server requests client authentication."},
        {error::SecureInvalidCa, "The certificate authority is invalid or incorrect."},
        {error::HeaderNotFound, "The requested header could not be located."},
        {error::InvalidServerResponse, "The server response could not be parsed."},
        {error::RedirectFailed, "The redirection failed."},
        {error::SecureInvalidCert, "The certificate is invalid."},
        {error::SecureCertRevoked, "The certificate has been revoked."},
        {error::SecureFailure, "A security error occurred."},
    }};
    // The first entry with the number wins, so a second text for the same code would never be
    // returned.
    for (const auto& [number, text] : texts)
        if (number == code)
            return std::string(text);
    return std::nullopt;
}

} // namespace tessaly::net::http
