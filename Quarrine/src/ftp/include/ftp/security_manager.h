// The IP-address filter of new connections and the file-extension filter of uploads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/ftp_logger.h"

namespace tessaly::ftp {

enum QvrFtpSecurityMode { qvrFtpSecurityMode_Allow = 0, qvrFtpSecurityMode_Deny = 1 };
enum QvrFtpFilterType { qvrFtpFilterType_exts = 0, qvrFtpFilterType_ips = 1 };

struct FilterLists {
    std::vector<std::string> allowed;
    std::vector<std::string> excluded;
};

class CSecurityManager {
public:
    explicit CSecurityManager(CFTPLogger& log) : log_(log) {}

    void AddAllowedExtension(const std::string& value);
    bool RemoveAllowedExtension(const std::string& value);
    void AddExcludedExtension(const std::string& value);
    bool RemoveExcludedExtension(const std::string& value);
    void AddAllowedIPAddress(const std::string& value);
    bool RemoveAllowedIPAddress(const std::string& value);
    void AddExcludedIPAddress(const std::string& value);
    bool RemoveExcludedIPAddress(const std::string& value);

    bool IsIPAddressAllowed(const std::string& address) const;
    bool IsIPAddressBlocked(const std::string& address) const;
    bool IsExtAllowed(const std::string& extension) const;
    bool IsExtExcluded(const std::string& extension) const;
    // The verdict of the extension filter for an upload, by its mode.
    bool IsUploadAllowed(const std::string& extension) const;

    // Loading from the service settings: the lists of one filter, as the document's elements give them
    // (an absent list is nullptr).
    void Load(QvrFtpFilterType type, const std::vector<std::string>* allowed,
              const std::vector<std::string>* excluded);
    FilterLists Get(QvrFtpFilterType type) const;

    std::atomic<int> ipMode{qvrFtpSecurityMode_Allow};
    std::atomic<int> extMode{qvrFtpSecurityMode_Allow};

private:
    CFTPLogger& log_;
    mutable std::mutex lock_;
    std::vector<std::string> allowedExts_{"*"};
    std::vector<std::string> excludedExts_;
    std::vector<std::string> allowedIps_{"*"};
    std::vector<std::string> excludedIps_;
};

} // namespace tessaly::ftp
