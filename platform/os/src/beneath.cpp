/*
 * Opens paths relative to a root folder and lets the kernel refuse any that lead out of it. Both
 * functions report failure through an empty descriptor and an errno value in error.
 */
#include "os/beneath.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::os {

// RESOLVE_BENEATH rejects absolute paths, and ".." or symbolic links that leave the root. EAGAIN
// means a concurrent rename or mount kept the kernel from being sure, so the call is repeated.
UniqueFd openBeneath(const std::string& root, std::string_view relative, int flags, int& error) {
    error = 0;
    const UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        error = errno;
        return {};
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative.empty() ? std::string(".") : std::string(relative);
    long fd;
    do {
        fd = ::syscall(SYS_openat2, folder.get(), name.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd < 0) {
        error = errno;
        return {};
    }
    return UniqueFd(static_cast<int>(fd));
}

// "a/b/c" opens "a/b" and sets name to "c"; a plain "c" opens the root itself. If the open fails,
// name stays empty.
UniqueFd openParentBeneath(const std::string& root, std::string_view relative, std::string& name,
                           int& error) {
    name.clear();
    if (relative.empty()) {
        error = EINVAL;
        return {};
    }
    const std::size_t slash = relative.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    UniqueFd folder = openBeneath(root, parent, O_PATH | O_DIRECTORY, error);
    if (folder)
        name = relative.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return folder;
}

} // namespace tessaly::os
