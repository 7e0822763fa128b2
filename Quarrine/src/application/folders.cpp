/*
 * Makes and removes folders with the POSIX calls, giving new ones mode 0700. EnsureFtpRootFolder
 * builds on CreateDirectoryPath and then adjusts the access to the root.
 */
#include "application/folders.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "framework/folders.h"
#include "os/folders.h"

namespace quarrine {

bool EnsureFtpRootFolder() {
    const std::string root = QVR::GetFtpRootFolder();
    if (root.empty())
        return false;
    std::error_code ec;
    // CreateDirectoryPath also answers false for a folder that exists, so the second test accepts
    // that case. symlink_status does not follow links: a root that is a symbolic link is refused.
    if (!CreateDirectoryPath(root) &&
        !std::filesystem::is_directory(std::filesystem::symlink_status(root, ec)))
        return false;
    QVR::GrantDataFolderAccess(root);
    return true;
}

void RemoveFtpRootFolder() {
    const std::string root = QVR::GetFtpRootFolder();
    // rmdir fails on a folder with content, which therefore stays.
    if (!root.empty())
        ::rmdir(root.c_str());
}

bool CreateDirectoryPath(const std::string& path) {
    // For "/a/b/c" the loop makes "/a" and "/a/b", and the last call makes the whole path. Results
    // in the loop are ignored because parents often exist; a real failure shows in the last mkdir.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
    return ::mkdir(path.c_str(), 0700) == 0;
}

std::string GetModuleFolder() {
    return tessaly::os::installationFolder().string() + "/";
}

} // namespace quarrine
