// Error numbers of the HTTP client (the 12xxx family) and their message texts.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessaly::net::http {

namespace error {
constexpr std::uint32_t OutOfHandles = 12001;
constexpr std::uint32_t Timeout = 12002;
constexpr std::uint32_t InternalError = 12004;
constexpr std::uint32_t InvalidUrl = 12005;
constexpr std::uint32_t UnrecognizedScheme = 12006;
constexpr std::uint32_t NameNotResolved = 12007;
constexpr std::uint32_t InvalidOption = 12009;
constexpr std::uint32_t LoginFailure = 12015;
constexpr std::uint32_t OperationCancelled = 12017;
constexpr std::uint32_t IncorrectHandleType = 12018;
constexpr std::uint32_t IncorrectHandleState = 12019;
constexpr std::uint32_t CannotConnect = 12029;
constexpr std::uint32_t ConnectionError = 12030;
constexpr std::uint32_t SecureCertDateInvalid = 12037;
constexpr std::uint32_t SecureCertCnInvalid = 12038;
constexpr std::uint32_t ClientAuthCertNeeded = 12044;
constexpr std::uint32_t SecureInvalidCa = 12045;
constexpr std::uint32_t HeaderNotFound = 12150;
constexpr std::uint32_t InvalidServerResponse = 12152;
constexpr std::uint32_t RedirectFailed = 12156;
constexpr std::uint32_t SecureInvalidCert = 12169;
constexpr std::uint32_t SecureCertRevoked = 12170;
constexpr std::uint32_t SecureFailure = 12175;
} // namespace error

// The message text of an error number of this family; none for any other number (HTTP statuses included).
std::optional<std::string> errorText(std::uint32_t code);

// A call that cannot be made as asked (bad host name, bad header line, wrong state).
class HttpError : public std::runtime_error {
public:
    HttpError(std::uint32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

} // namespace tessaly::net::http
