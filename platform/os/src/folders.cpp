/*
 * Works out where the program keeps its data, its run-time and temporary files, and where the
 * user's own folders are. Environment variables come first, with fixed defaults behind them, and
 * are read again on each call. Folders that must be private pass through ensurePrivateFolder,
 * which checks type, owner and permissions and throws instead of repairing them. PrivateTempFolder
 * builds on that with a uniquely named folder that lasts as long as the object.
 */
#include "os/folders.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"

#include <glib.h>

namespace tessaly::os {

namespace fs = std::filesystem;

namespace {

// Unset and empty variables look the same to callers, and both select the default.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path dataHome() {
    const std::string xdg = environment("XDG_DATA_HOME");
    if (!xdg.empty())
        return xdg;
    const std::string home = environment("HOME");
    if (home.empty())
        throw OsError(E_FAIL, "neither XDG_DATA_HOME nor HOME is set");
    return fs::path(home) / ".local" / "share";
}

void makeFolders(const fs::path& path, mode_t mode) {
    // A folder that already exists counts as success and keeps its mode; the mode applies to
    // folders created here, missing parents included.
    if (g_mkdir_with_parents(path.c_str(), static_cast<int>(mode)) != 0)
        throwErrno(errno, "cannot create " + path.string());
}

fs::path userSpecialDir(GUserDirectory which, const char* fallback) {
    const char* dir = g_get_user_special_dir(which);
    // GLib returns null when the user has no such folder configured. The string belongs to GLib
    // and is copied into the path, not freed.
    if (dir && *dir)
        return dir;
    return fs::path(g_get_home_dir()) / fallback;
}

} // namespace

void ensurePrivateFolder(const fs::path& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the folder test below even when it
    // leads to a suitable folder.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throwErrno(errno, "cannot inspect " + path.string());
        makeFolders(path, 0700);
        // Looked at again because another process may have created the path in the meantime. The
        // checks below then apply to whatever is there now.
        if (::lstat(path.c_str(), &st) != 0)
            throwErrno(errno, "cannot inspect " + path.string());
    }
    if (!S_ISDIR(st.st_mode))
        throw OsError(E_ACCESSDENIED, path.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw OsError(E_ACCESSDENIED, path.string() + " belongs to another user");
    // No permission for group or others is tolerated: 0700 & 077 is 0, while 0750 & 077 leaves 050
    // and is refused.
    if ((st.st_mode & 077) != 0)
        throw OsError(E_ACCESSDENIED, path.string() + " is open to other users");
}

fs::path dataRoot() {
    const std::string configured = environment("TESSALY_ROOT");
    const fs::path root = configured.empty() ? dataHome() / "tessaly" : fs::path(configured);
    struct stat st {};
    // stat follows links here, so the root may be a symbolic link to a folder. Its owner and
    // permissions are not examined, unlike those of the run folder inside it.
    if (::stat(root.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throwErrno(errno, "cannot inspect " + root.string());
        makeFolders(root, 0700);
    } else if (!S_ISDIR(st.st_mode)) {
        throw OsError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), root.string() + " is not a folder");
    }
    return root;
}

fs::path runFolder() {
    fs::path run = dataRoot() / "run";
    ensurePrivateFolder(run);
    return run;
}

fs::path installationFolder() {
    std::error_code ec;
    // On Linux this link names the running executable, so the result does not depend on the
    // working directory or on how the program was started.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw OsError(E_FAIL, "cannot read the path of the running executable: " + ec.message());
    return exe.parent_path();
}

fs::path knownFolder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::CommonAppData: {
        fs::path path = dataRoot() / "ProgramData";
        makeFolders(path, 0700);
        return path;
    }
    // Returned without being created, as are the desktop, documents and pictures folders; the
    // other two cases create theirs.
    case KnownFolder::LocalAppData:
        return dataHome();
    case KnownFolder::Desktop:
        return userSpecialDir(G_USER_DIRECTORY_DESKTOP, "Desktop");
    case KnownFolder::Documents:
        return userSpecialDir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    case KnownFolder::Pictures:
        return userSpecialDir(G_USER_DIRECTORY_PICTURES, "Pictures");
    case KnownFolder::Programs: {
        fs::path path = dataHome() / "applications";
        makeFolders(path, 0700);
        return path;
    }
    }
    // Reached by a value outside the enumerators handled above.
    throw OsError(E_INVALIDARG, "unknown folder");
}

fs::path privateTempRoot() {
    const std::string tmp = environment("TMPDIR");
    // The user id keeps users apart in a shared /tmp: user 1000 gets /tmp/tessaly-1000. The name
    // is predictable, so another user could have made it first, which the owner check catches.
    fs::path root = fs::path(tmp.empty() ? "/tmp" : tmp) / ("tessaly-" + std::to_string(::geteuid()));
    ensurePrivateFolder(root);
    return root;
}

PrivateTempFolder::PrivateTempFolder() {
    const fs::path base = privateTempRoot();
    std::string templ = (base / "XXXXXX").string();
    // mkdtemp replaces the X characters in place and needs a writable, null-terminated array.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throwErrno(errno, "cannot create a temporary folder in " + base.string());
    path_ = buffer.data();
}

PrivateTempFolder::~PrivateTempFolder() {
    std::error_code ec;
    // The error is received in ec and dropped, so a folder that cannot be removed does not raise a
    // filesystem_error from the destructor.
    fs::remove_all(path_, ec);
}

} // namespace tessaly::os
