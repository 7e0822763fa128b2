#include "net/certificate_pins.h"

#include <cctype>
#include <stdexcept>

namespace tessaly::net::http {

namespace {

std::string lowerHost(const std::string& host) {
    std::string out = host;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::optional<std::string> canonicalFingerprint(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (digits.size() != 64)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0)
            out.push_back(':');
        out.append(digits, i, 2);
    }
    return out;
}

CertificatePins& CertificatePins::instance() {
    static CertificatePins pins;
    return pins;
}

void CertificatePins::pin(const std::string& host, const std::string& fingerprint) {
    auto canonical = canonicalFingerprint(fingerprint);
    if (!canonical)
        throw std::invalid_argument("not a SHA-256 fingerprint: " + fingerprint);
    std::lock_guard lock(mutex_);
    pins_[lowerHost(host)] = *canonical;
}

void CertificatePins::unpin(const std::string& host) {
    std::lock_guard lock(mutex_);
    pins_.erase(lowerHost(host));
}

std::optional<std::string> CertificatePins::pinned(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto it = pins_.find(lowerHost(host));
    if (it == pins_.end())
        return std::nullopt;
    return it->second;
}

bool CertificatePins::matches(const std::string& host, const std::string& fingerprint) const {
    auto pin = pinned(host);
    return pin && *pin == fingerprint;
}

} // namespace tessaly::net::http
