/*
 * Keeps the FTP accounts and maps the paths clients send to folders on disk, with the rights that
 * apply there. A path is first resolved against the current directory, then split into names, then
 * walked by Convert from the account's home folder, and last checked by CheckAccessRights against
 * the account's folder entries. The mutex guards only the account list: GetUser hands out a copy,
 * so path work and disk access run without the lock and a running request keeps the account as it
 * was when it began.
 */
#include "ftp/user_manager.h"

#include <algorithm>
#include <strings.h>

#include "ftp/ftp_path.h"
#include "ftp/listing.h"

namespace tessaly::ftp {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    // strcasecmp stops at a NUL byte, so the sizes are compared as well.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string StripTrailingSlashes(std::string s) {
    // The size test keeps "/" itself; "/srv/a//" becomes "/srv/a".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The result points into user.directories and is valid only while that user object exists
// unchanged. Callers compare it by address to recognise the home entry.
const CDirectory* FindHome(const CUser& user) {
    for (const auto& d : user.directories)
        if (d.isHome)
            return &d;
    return nullptr;
}

PathResult FromStatus(FsStatus s) {
    return s == FsStatus::Ok        ? PathResult_Success
           : s == FsStatus::Escapes ? PathResult_NoPermission
                                    : PathResult_NotFound;
}

} // namespace

// Sets all five rights, so a bit missing from bits revokes its right. Bits beyond these five are
// dropped and do not come back from GetPermissions.
void CDirectory::SetPermissions(unsigned bits) {
    allowUpload = (bits & qvrFtpDirPermissions_Upload) != 0;
    allowDownload = (bits & qvrFtpDirPermissions_Download) != 0;
    allowCreateDir = (bits & qvrFtpDirPermissions_CreateDir) != 0;
    allowDelete = (bits & qvrFtpDirPermissions_Delete) != 0;
    allowRename = (bits & qvrFtpDirPermissions_Rename) != 0;
}

unsigned CDirectory::GetPermissions() const {
    return (allowUpload ? qvrFtpDirPermissions_Upload : 0u) |
           (allowDownload ? qvrFtpDirPermissions_Download : 0u) |
           (allowCreateDir ? qvrFtpDirPermissions_CreateDir : 0u) |
           (allowDelete ? qvrFtpDirPermissions_Delete : 0u) |
           (allowRename ? qvrFtpDirPermissions_Rename : 0u);
}

void CUserManager::ReplaceAll(std::vector<CUser> users) {
    std::lock_guard guard(lock_);
    users_ = std::move(users);
}

// Adding an account with the same name and password again does nothing, even if its folders
// differ. The comparison respects case.
void CUserManager::AddUser(const CUser& user) {
    std::lock_guard guard(lock_);
    for (const auto& u : users_)
        if (u.name == user.name && u.password == user.password)
            return;
    users_.push_back(user);
}

// Removes the first account with exactly this name; the password plays no part, unlike in the
// overload below.
bool CUserManager::RemoveUser(const CUser& user) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(users_.begin(), users_.end(), [&](const CUser& u) { return u.name == user.name; });
    if (it == users_.end())
        return false;
    users_.erase(it);
    return true;
}

bool CUserManager::RemoveUser(const std::string& name, const std::string& password) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(users_.begin(), users_.end(),
                           [&](const CUser& u) { return u.name == name && u.password == password; });
    if (it == users_.end())
        return false;
    users_.erase(it);
    return true;
}

// Names match without regard to case and the first match wins. Returning a copy lets the caller
// use the account after the lock is released.
std::optional<CUser> CUserManager::GetUser(const std::string& name) const {
    std::lock_guard guard(lock_);
    for (const auto& u : users_)
        if (EqualNoCase(u.name, name))
            return u;
    return std::nullopt;
}

int CUserManager::GetUserCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(users_.size());
}

std::vector<CUser> CUserManager::GetUsers() const {
    std::lock_guard guard(lock_);
    return users_;
}

// Walks the first count names down from the home folder, trying the real entry first and an alias
// only if there is none. With home /srv/a and alias "in" for /data/in, the names in, x lead to
// /data/in and then to x below it. local is written only on success. The last entry may be a file,
// and neither the home folder nor an alias target is itself looked up here, so callers needing a
// folder must check with Stat.
PathResult CUserManager::Convert(const CUser& user, const std::vector<std::string>& names, size_t count,
                                 LocalPath& local) const {
    const CDirectory* home = FindHome(user);
    if (home == nullptr) {
        log_.Log("CUserManager::ConvertPathToLocal() - No home directory found");
        return PathResult_NotFound;
    }
    LocalPath current{StripTrailingSlashes(home->path), ""};
    for (size_t i = 0; i < count; ++i) {
        LocalPath candidate = current.Child(names[i]);
        FsEntry entry;
        FsStatus s = ConfinedFs::Stat(candidate, entry);
        if (s == FsStatus::Ok) {
            current = candidate;
            continue;
        }
        // An escape ends the walk before aliases are tried, and is told apart from a missing name.
        if (s == FsStatus::Escapes) {
            log_.Log("CUserManager::ConvertPathToLocal() - Path leaves the account's folders");
            return PathResult_NoPermission;
        }
        const CDirectory* alias = nullptr;
        // Aliases exist only directly below the home folder; deeper down, a missing name is simply
        // not found.
        if (current.relative.empty() && current.root == StripTrailingSlashes(home->path))
            for (const auto& d : user.directories)
                if (&d != home && !d.isHome && EqualNoCase(d.alias, names[i])) {
                    alias = &d;
                    break;
                }
        if (alias == nullptr) {
            log_.Log("CUserManager::ConvertPathToLocal() - Directory not found");
            return PathResult_NotFound;
        }
        // The alias target becomes the new root, so the names that follow are confined to that
        // folder instead of the home folder.
        current = LocalPath{StripTrailingSlashes(alias->path), ""};
    }
    local = current;
    log_.Log("CUserManager::ConvertPathToLocal() Success - Directory is %s",
             CFTPLogger::Escape(local.Full()));
    return PathResult_Success;
}

PathResult CUserManager::ConvertPathToLocal(const std::string& userName, const std::string& ftpPath,
                                            LocalPath& local) const {
    log_.Log("CUserManager::ConvertPathToLocal(%s,%s,%s) - Start", CFTPLogger::Escape(userName),
             CFTPLogger::Escape(ftpPath), CFTPLogger::Escape(local.Full()));
    auto user = GetUser(userName);
    if (!user) {
        log_.Log("CUserManager::ConvertPathToLocal() - Invalid User");
        return PathResult_NotFound;
    }
    // The base is "/", so a relative ftpPath is read from the account's top and not from a
    // session's current directory.
    auto resolved = ResolveFtpPath("/", ftpPath);
    if (!resolved)
        return PathResult_NoPermission;
    auto names = SplitFtpPath(*resolved);
    return Convert(*user, names, names.size(), local);
}

// Climbs from the path towards the root and lets the nearest folder entry decide alone; rights are
// not merged across levels. If /srv/a allows upload and /srv/a/b does not, an upload to /srv/a/b/c
// is refused at /srv/a/b. A path under none of the entries has no rights at all.
bool CUserManager::CheckAccessRights(const CUser& user, const LocalPath& local, FtpOperation op) {
    std::string candidate = local.Full();
    while (!candidate.empty()) {
        const std::string plain = StripTrailingSlashes(candidate);
        for (const auto& d : user.directories) {
            if (StripTrailingSlashes(d.path) != plain)
                continue;
            switch (op) {
            case FtpOperation_Download:
                return d.allowDownload;
            case FtpOperation_Upload:
                return d.allowUpload;
            case FtpOperation_Rename:
                return d.allowRename;
            case FtpOperation_Delete:
                return d.allowDelete;
            case FtpOperation_CreateDir:
                return d.allowCreateDir;
            // Listing has no right of its own: it is enough that the path lies in one of the
            // account's folders.
            case FtpOperation_List:
                return true;
            }
            return true;
        }
        const size_t slash = candidate.rfind('/');
        candidate = slash == std::string::npos || slash == 0 ? std::string() : candidate.substr(0, slash);
    }
    return false;
}

bool CUserManager::CheckAccessRights(const std::string& userName, const LocalPath& local,
                                     FtpOperation op) const {
    auto user = GetUser(userName);
    return user && CheckAccessRights(*user, local, op);
}

// Assigns currentDirectory only at the very end, so a failed change leaves the session where it
// was.
PathResult CUserManager::ChangeDirectory(const std::string& userName, std::string& currentDirectory,
                                         const std::string& newDirectory) const {
    log_.Log("CUserManager::ChangeDirectory(%s,%s,%s) - Start", CFTPLogger::Escape(userName),
             CFTPLogger::Escape(currentDirectory), CFTPLogger::Escape(newDirectory));
    auto resolved = ResolveFtpPath(currentDirectory, newDirectory);
    if (!resolved) {
        log_.Log("CUserManager::ChangeDirectory() - End [Can not move up above the home-Recovered cur dir]");
        return PathResult_NoPermission;
    }
    auto user = GetUser(userName);
    LocalPath local;
    PathResult r = PathResult_NotFound;
    if (user) {
        auto names = SplitFtpPath(*resolved);
        r = Convert(*user, names, names.size(), local);
    }
    FsEntry entry;
    // Convert also succeeds for files and for an alias whose target is gone, so the result must be
    // confirmed as an existing folder.
    if (r == PathResult_Success && (ConfinedFs::Stat(local, entry) != FsStatus::Ok || !entry.directory))
        r = PathResult_NotFound;
    if (r != PathResult_Success) {
        log_.Log("CUserManager::ChangeDirectory() - End [Unable to convert to local path-Recovered cur dir]");
        return r;
    }
    // Entering a folder takes the upload right, so one that only allows download is refused. user
    // holds a value here, because r could not be Success without it.
    if (!CheckAccessRights(*user, local, FtpOperation_Upload)) {
        log_.Log("CUserManager::ChangeDirectory() - End [User has no permissions-Recovered cur dir]");
        return PathResult_NoPermission;
    }
    currentDirectory = *resolved;
    log_.Log("CUserManager::ChangeDirectory() - Success");
    return PathResult_Success;
}

// Checks a file operation and gives the local path. Except for an upload, the file must exist and
// must not be a folder. local may already be set when the result is a failure, so only Success
// makes it usable.
PathResult CUserManager::CheckFileName(const std::string& userName, const std::string& fileName,
                                       const std::string& currentDirectory, FtpOperation op, LocalPath& local,
                                       std::string* ftpPath) const {
    auto resolved = ResolveFtpPath(currentDirectory, fileName);
    if (!resolved)
        return PathResult_NoPermission;
    auto user = GetUser(userName);
    if (!user)
        return PathResult_NotFound;
    auto names = SplitFtpPath(*resolved);
    // The top folder has no file name, and size() - 1 below would wrap around on an empty list.
    if (names.empty())
        return PathResult_NotFound;
    LocalPath folder;
    // Only the containing folder is converted, because the file of an upload may not exist yet.
    PathResult r = Convert(*user, names, names.size() - 1, folder);
    if (r != PathResult_Success)
        return r;
    local = folder.Child(names.back());
    if (op != FtpOperation_Upload) {
        FsEntry entry;
        FsStatus s = ConfinedFs::Stat(local, entry);
        if (s != FsStatus::Ok)
            return FromStatus(s);
        if (entry.directory)
            return PathResult_NotFound;
    }
    // List returns before the rights check and is the only operation that fills ftpPath.
    if (op == FtpOperation_List) {
        if (ftpPath)
            *ftpPath = *resolved;
        return PathResult_Success;
    }
    return CheckAccessRights(*user, folder, op) ? PathResult_Success : PathResult_NoPermission;
}

// Checks an operation on a folder against the rights of its parent. Once local is set, Success
// means the folder exists and NotFound that it does not, or that something other than a folder has
// its name; for CreateDir the latter result is the usual one. NotFound also comes back for "/", an
// unknown user or an account without a home folder, and local is then untouched.
PathResult CUserManager::CheckDirectory(const std::string& userName, const std::string& directory,
                                        const std::string& currentDirectory, FtpOperation op,
                                        LocalPath& local) const {
    log_.Log("CUserManager::CheckDirectory(%s,%s,%s,%d,%s) - Start", CFTPLogger::Escape(userName),
             CFTPLogger::Escape(directory), CFTPLogger::Escape(currentDirectory), static_cast<int>(op),
             CFTPLogger::Escape(local.Full()));
    auto end = [this](PathResult r) {
        log_.Log("CUserManager::CheckDirectory() - End");
        return r;
    };
    auto resolved = ResolveFtpPath(currentDirectory, directory);
    if (!resolved)
        return end(PathResult_NoPermission);
    auto names = SplitFtpPath(*resolved);
    auto user = GetUser(userName);
    if (names.empty() || !user)
        return end(PathResult_NotFound);
    size_t parentCount = names.size() - 1;
    LocalPath base;
    // For CreateDir this drops one name at a time until an existing ancestor is found, whose
    // rights then decide. For /a/b/c with only /a present, parentCount goes from 2 to 1 and base
    // is /a. Other operations get one try, and a missing parent counts as no permission.
    for (;;) {
        PathResult r = Convert(*user, names, parentCount, base);
        if (r == PathResult_NoPermission)
            return end(r);
        if (r == PathResult_Success || op != FtpOperation_CreateDir) {
            if (r != PathResult_Success || !CheckAccessRights(*user, base, op))
                return end(PathResult_NoPermission);
            break;
        }
        // With no names left, Convert needs only the home folder, so failing here means the
        // account has none.
        if (parentCount == 0)
            return end(PathResult_NotFound);
        --parentCount;
    }
    local = base;
    // Puts back the target and the names dropped above; in the example b and c are added to base.
    for (size_t i = parentCount; i < names.size(); ++i)
        local = local.Child(names[i]);
    FsEntry entry;
    FsStatus s = ConfinedFs::Stat(local, entry);
    if (s == FsStatus::Escapes)
        return end(PathResult_NoPermission);
    return end(s == FsStatus::Ok && entry.directory ? PathResult_Success : PathResult_NotFound);
}

PathResult CUserManager::GetDirectoryList(const std::string& userName, const std::string& ftpPath,
                                          std::string& listing, bool skipRights) const {
    listing.clear();
    auto user = GetUser(userName);
    if (!user)
        return PathResult_NoPermission;
    auto resolved = ResolveFtpPath("/", ftpPath);
    if (!resolved)
        return PathResult_NoPermission;
    auto names = SplitFtpPath(*resolved);
    LocalPath local;
    PathResult r = Convert(*user, names, names.size(), local);
    if (r != PathResult_Success)
        return r == PathResult_NoPermission ? PathResult_NoPermission : PathResult_NotFound;
    // Reading a listing takes the download right unless the caller asks to skip it.
    if (!skipRights && !CheckAccessRights(*user, local, FtpOperation_Download))
        return PathResult_NoPermission;
    const std::time_t now = std::time(nullptr);
    FsEntry self;
    if (ConfinedFs::Stat(local, self) != FsStatus::Ok)
        return PathResult_NotFound;
    // A path that names a file gives a listing of that one file.
    if (!self.directory) {
        listing += ListingLine(self, now);
        return PathResult_Success;
    }
    std::vector<FsEntry> entries;
    if (ConfinedFs::List(local, entries) != FsStatus::Ok)
        return PathResult_NotFound;
    // Sorts by byte value, so upper-case names come before lower-case ones.
    std::sort(entries.begin(), entries.end(),
              [](const FsEntry& a, const FsEntry& b) { return a.name < b.name; });
    for (const auto& e : entries)
        listing += ListingLine(e, now);
    const CDirectory* home = FindHome(*user);
    // Aliases are no real entries of the home folder, so they are added here, after the sorted
    // entries and in account order. home cannot be null, as Convert fails without one.
    if (local.relative.empty() && local.root == StripTrailingSlashes(home->path)) {
        for (const auto& d : user->directories) {
            if (&d == home || d.isHome || d.alias.empty())
                continue;
            FsEntry folder;
            // An alias whose target cannot be reached is left out and does not fail the listing.
            if (ConfinedFs::Stat({StripTrailingSlashes(d.path), ""}, folder) != FsStatus::Ok)
                continue;
            // Stat describes the target folder, so its name is replaced by the alias under which
            // the client can enter it.
            folder.name = d.alias;
            folder.directory = true;
            folder.size = 0;
            listing += ListingLine(folder, now);
        }
    }
    return PathResult_Success;
}

} // namespace tessaly::ftp
