// Protection of stored secrets (passwords in settings and documents) with a key of this data root:
// AES-256-GCM under the key file <data root>/protection.key, created owner-only on first use.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::os {

// The protected form: the marker "tessaly-protected:1:" followed by the base64 of nonce, ciphertext and tag.
std::string protectSecret(std::string_view secret);

// The secret of a protected text. A text without the marker is plain text stored before secrets were
// protected, and comes back unchanged. A changed or foreign protected text throws OsError
// (ERROR_INVALID_DATA).
std::string unprotectSecret(std::string_view stored);

bool isProtected(std::string_view stored) noexcept;

} // namespace tessaly::os
