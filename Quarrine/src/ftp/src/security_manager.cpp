/*
 * Decides which client addresses may connect and which file extensions may be uploaded, using an
 * allowed and an excluded list for each. The mode picks the list that counts: in Allow mode a
 * value must be listed as allowed, in Deny mode it must not be listed as excluded. lock_ guards
 * the four lists, while the modes are read without relying on it.
 */
#include "ftp/security_manager.h"

#include <algorithm>
#include <strings.h>

namespace tessaly::ftp {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because strcasecmp stops at a null character inside a string.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool Exact(const std::string& a, const std::string& b) {
    return a == b;
}

template <typename Eq>
bool Contains(const std::vector<std::string>& list, const std::string& v, Eq eq) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return eq(e, v); });
}

template <typename Eq>
void AddTo(std::vector<std::string>& list, const std::string& v, Eq eq) {
    // Whether a value is a duplicate depends on eq: with EqualNoCase, adding "PDF" to a list that
    // holds "pdf" changes nothing.
    if (!Contains(list, v, eq))
        list.push_back(v);
}

template <typename Eq>
bool RemoveFrom(std::vector<std::string>& list, const std::string& v, Eq eq) {
    // Takes out the first match and leaves later ones. Load copies lists without looking for
    // duplicates, so a value may occur twice and need two calls.
    auto it = std::find_if(list.begin(), list.end(), [&](const std::string& e) { return eq(e, v); });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

void CSecurityManager::AddAllowedExtension(const std::string& v) {
    std::lock_guard g(lock_);
    AddTo(allowedExts_, v, EqualNoCase);
}
bool CSecurityManager::RemoveAllowedExtension(const std::string& v) {
    std::lock_guard g(lock_);
    return RemoveFrom(allowedExts_, v, EqualNoCase);
}
void CSecurityManager::AddExcludedExtension(const std::string& v) {
    std::lock_guard g(lock_);
    AddTo(excludedExts_, v, EqualNoCase);
}
bool CSecurityManager::RemoveExcludedExtension(const std::string& v) {
    std::lock_guard g(lock_);
    return RemoveFrom(excludedExts_, v, EqualNoCase);
}
void CSecurityManager::AddAllowedIPAddress(const std::string& v) {
    std::lock_guard g(lock_);
    AddTo(allowedIps_, v, Exact);
}
bool CSecurityManager::RemoveAllowedIPAddress(const std::string& v) {
    std::lock_guard g(lock_);
    return RemoveFrom(allowedIps_, v, Exact);
}
void CSecurityManager::AddExcludedIPAddress(const std::string& v) {
    std::lock_guard g(lock_);
    AddTo(excludedIps_, v, Exact);
}
bool CSecurityManager::RemoveExcludedIPAddress(const std::string& v) {
    std::lock_guard g(lock_);
    return RemoveFrom(excludedIps_, v, Exact);
}

bool CSecurityManager::IsIPAddressAllowed(const std::string& address) const {
    // Read once, so that both tests below see the same mode even if it changes meanwhile.
    const int mode = ipMode.load();
    if (mode == qvrFtpSecurityMode_Allow) {
        std::lock_guard g(lock_);
        // "*" admits every address. Entries are added by exact text but matched without regard to
        // case, which matters for the hex letters of IPv6 addresses.
        return Contains(allowedIps_, "*", Exact) || Contains(allowedIps_, address, EqualNoCase);
    }
    if (mode == qvrFtpSecurityMode_Deny)
        return !IsIPAddressBlocked(address);
    // Any other mode refuses the address, whereas IsUploadAllowed accepts the file in that case.
    return false;
}

bool CSecurityManager::IsIPAddressBlocked(const std::string& address) const {
    log_.Log("CSecurityManager::IsIPAddressBlocked(%s) - Start", address);
    bool blocked;
    {
        // The lock is held for the search alone, so neither log call, with its file write, keeps
        // other users of the lists waiting.
        std::lock_guard g(lock_);
        blocked = Contains(excludedIps_, address, EqualNoCase);
    }
    log_.Log("CSecurityManager::IsIPAddressBlocked() - End");
    return blocked;
}

bool CSecurityManager::IsExtAllowed(const std::string& extension) const {
    std::lock_guard g(lock_);
    // "*" counts in Allow mode only, but an extension that is listed by name is accepted whatever
    // the mode.
    return (extMode.load() == qvrFtpSecurityMode_Allow && Contains(allowedExts_, "*", Exact)) ||
           Contains(allowedExts_, extension, EqualNoCase);
}

bool CSecurityManager::IsExtExcluded(const std::string& extension) const {
    log_.Log("CSecurityManager::IsExtExcluded(%s) - Start", CFTPLogger::Escape(extension));
    bool excluded;
    {
        std::lock_guard g(lock_);
        excluded = Contains(excludedExts_, extension, EqualNoCase);
    }
    log_.Log("CSecurityManager::IsExtExcluded() - End");
    return excluded;
}

bool CSecurityManager::IsUploadAllowed(const std::string& extension) const {
    const int mode = extMode.load();
    if (mode == qvrFtpSecurityMode_Allow)
        return IsExtAllowed(extension);
    if (mode == qvrFtpSecurityMode_Deny)
        return !IsExtExcluded(extension);
    return true;
}

// Fills one pair of lists, extensions or addresses, under a single lock, so no reader sees them
// half loaded. A null allowed list still empties the current one, while a null excluded list
// leaves the current one as it is.
void CSecurityManager::Load(QvrFtpFilterType type, const std::vector<std::string>* allowed,
                            const std::vector<std::string>* excluded) {
    log_.Log("CSecurityManager::Serialize(QvrFtpFilterType...) - Start");
    {
        std::lock_guard g(lock_);
        if (type == qvrFtpFilterType_exts) {
            allowedExts_.clear();
            if (allowed)
                allowedExts_.insert(allowedExts_.end(), allowed->begin(), allowed->end());
            if (excluded)
                excludedExts_ = *excluded;
        } else {
            allowedIps_.clear();
            if (allowed)
                allowedIps_.insert(allowedIps_.end(), allowed->begin(), allowed->end());
            // Added to the addresses already excluded, unlike the extensions above, which are
            // replaced.
            if (excluded)
                excludedIps_.insert(excludedIps_.end(), excluded->begin(), excluded->end());
        }
    }
    log_.Log("CSecurityManager::Serialize(QvrFtpFilterType...) - End");
}

FilterLists CSecurityManager::Get(QvrFtpFilterType type) const {
    // Both lists are read under one lock, so a Load cannot fall between them.
    std::lock_guard g(lock_);
    if (type == qvrFtpFilterType_exts)
        return {allowedExts_, excludedExts_};
    return {allowedIps_, excludedIps_};
}

} // namespace tessaly::ftp
