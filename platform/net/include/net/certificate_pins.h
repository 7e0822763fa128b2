// Certificates accepted for one host although the system store does not trust them: each pinned by the
// SHA-256 fingerprint of the certificate that host presented when it was first validated.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly::net::http {

// A SHA-256 fingerprint in its canonical text: 32 upper-case hex pairs joined by ':'. Accepts hex digits in
// either case, with or without ':' separators; none for anything else.
std::optional<std::string> canonicalFingerprint(const std::string& text);

// The process-wide pin table. Host names compare without regard to case.
class CertificatePins {
public:
    static CertificatePins& instance();

    // Throws std::invalid_argument when the fingerprint is not one.
    void pin(const std::string& host, const std::string& fingerprint);
    void unpin(const std::string& host);
    std::optional<std::string> pinned(const std::string& host) const;
    // True when a pin exists for the host and equals the fingerprint.
    bool matches(const std::string& host, const std::string& fingerprint) const;

private:
    CertificatePins() = default;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pins_;
};

} // namespace tessaly::net::http
