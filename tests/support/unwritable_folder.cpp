/*
 * Makes a folder refuse new files while an UnwritableFolder lives, then records in effective_
 * whether a probe file was really refused. The destructor restores owner access.
 */
#include "testsupport/unwritable_folder.h"

#include <cstdio>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

bool SetImmutable(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Changes one bit of the flags just read, so the folder's other attributes survive.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

} // namespace

UnwritableFolder::UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
    fs::permissions(folder_, fs::perms(0500));
    // Root normally bypasses mode bits, so it needs the immutable flag as well.
    if (::geteuid() == 0)
        immutable_ = SetImmutable(folder_, true);
    const fs::path probe = folder_ / "probe";
    std::FILE* file = std::fopen(probe.c_str(), "wx");
    effective_ = file == nullptr;
    if (file) {
        std::fclose(file);
        fs::remove(probe);
    }
}

UnwritableFolder::~UnwritableFolder() {
    // The flag must go first, because an immutable folder refuses a mode change.
    if (immutable_)
        SetImmutable(folder_, false);
    fs::permissions(folder_, fs::perms(0700));
}

} // namespace tessaly::testing
