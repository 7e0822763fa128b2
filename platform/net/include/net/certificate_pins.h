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

// The process-wide pin table. Host names compare without regard to case. The table persists in the data
// root ("certificate_pins", owner-only, one "host fingerprint" line each): it is read at the first use in a
// process, and each change is merged into the file as it stands and saved atomically, so that pins made by
// another process in the meantime stay.
class CertificatePins {
public:
    static CertificatePins& instance();

    // Throws std::invalid_argument when the fingerprint is not one, or the host is empty or holds blanks
    // or control characters; std::system_error when the table cannot be saved (the pin then holds in this
    // process only).
    void pin(const std::string& host, const std::string& fingerprint);
    // Removes the host's pin (a removed copier); std::system_error when the table cannot be saved.
    void unpin(const std::string& host);
    std::optional<std::string> pinned(const std::string& host) const;
    // True when a pin exists for the host and equals the fingerprint.
    bool matches(const std::string& host, const std::string& fingerprint) const;

private:
    CertificatePins();
    // Re-reads the file, applies the change to it and saves it, under the table's lock file.
    template <class Change>
    void update(Change change);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> pins_;
};

} // namespace tessaly::net::http
