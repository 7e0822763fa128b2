/*
 * Keeps one certificate fingerprint per host, in memory for lookups and in a text file under the
 * data root that several processes may change. A change goes through update, which holds the mutex
 * and then the file lock while it reads, changes and rewrites the table. Hosts are compared in
 * lower case and fingerprints are stored in one canonical form, so lookups are plain comparisons.
 */
#include "net/certificate_pins.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "os/atomic_file.h"
#include "os/folders.h"
#include "os/unique_fd.h"

namespace tessaly::net::http {

namespace {

std::string lowerHost(const std::string& host) {
    std::string out = host;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::filesystem::path tableFile() {
    return tessaly::os::dataRoot() / "certificate_pins";
}

// A host with a space or line break would split into other fields when readTable parses its line.
bool isHostText(const std::string& host) {
    if (host.empty())
        return false;
    for (char c : host)
        if (std::iscntrl(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The table as the file holds it; lines that are no pin are left out.
std::map<std::string, std::string> readTable() {
    std::map<std::string, std::string> pins;
    // A file that cannot be opened yields no lines, and so an empty table.
    std::ifstream in(tableFile());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string host, fingerprint;
        if (!(fields >> host >> fingerprint))
            continue;
        if (const auto canonical = canonicalFingerprint(fingerprint))
            pins[lowerHost(host)] = *canonical;
    }
    return pins;
}

void writeTable(const std::map<std::string, std::string>& pins) {
    std::string text;
    for (const auto& [host, fingerprint] : pins)
        text += host + " " + fingerprint + "\n";
    tessaly::os::atomicSave(tableFile(), text);
}

// Serialises the changes of the table between the processes of one data root.
class TableLock {
public:
    TableLock() {
        // The lock has a file of its own, which writeTable leaves alone.
        const auto path = tableFile().string() + ".lock";
        fd_ = tessaly::os::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_)
            throw std::system_error(errno, std::generic_category(), "cannot open " + path);
        // A signal can interrupt the wait for another process; only then is it tried again.
        while (::flock(fd_.get(), LOCK_EX) != 0)
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "cannot lock " + path);
    }

private:
    tessaly::os::UniqueFd fd_;
};

} // namespace

// Colons may stand anywhere or be missing: "ab:cd..." and "ABCD..." both become "AB:CD...". A
// SHA-256 value is 32 bytes, hence 64 digits in and 95 characters out.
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

CertificatePins::CertificatePins() : pins_(readTable()) {}

// Runs the change twice, so it must give the same result when repeated. The first run puts it into
// effect here even if the file cannot be locked or written. The second works on a fresh read,
// which keeps what other processes saved and brings it into pins_.
template <class Change>
void CertificatePins::update(Change change) {
    std::lock_guard lock(mutex_);
    change(pins_);
    TableLock between;
    std::map<std::string, std::string> saved = readTable();
    change(saved);
    writeTable(saved);
    pins_ = std::move(saved);
}

void CertificatePins::pin(const std::string& host, const std::string& fingerprint) {
    auto canonical = canonicalFingerprint(fingerprint);
    if (!canonical)
        throw std::invalid_argument("not a SHA-256 fingerprint: " + fingerprint);
    if (!isHostText(host))
        throw std::invalid_argument("not a host to pin for: " + host);
    // The fingerprint is copied, not moved, because update calls this twice.
    update([&](std::map<std::string, std::string>& pins) { pins[lowerHost(host)] = *canonical; });
}

void CertificatePins::unpin(const std::string& host) {
    update([&](std::map<std::string, std::string>& pins) { pins.erase(lowerHost(host)); });
}

std::optional<std::string> CertificatePins::pinned(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto it = pins_.find(lowerHost(host));
    if (it == pins_.end())
        return std::nullopt;
    return it->second;
}

// The comparison is exact: the fingerprint must already be in canonical form. A host without a pin
// never matches.
bool CertificatePins::matches(const std::string& host, const std::string& fingerprint) const {
    auto pin = pinned(host);
    return pin && *pin == fingerprint;
}

} // namespace tessaly::net::http
