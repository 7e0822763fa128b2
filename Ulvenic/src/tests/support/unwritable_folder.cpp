/*
 * Closes a directory to new entries on construction and opens it again on destruction, by the same
 * of the two ways that closed it.
 */
#include "unwritable_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulvenic::testing {

UnwritableFolder::UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        made_ = ::chmod(folder_.c_str(), 0500) == 0;
        return;
    }
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0)
        return;
    // Setting flags replaces the whole set, so the bit is added to those just read.
    flags |= FS_IMMUTABLE_FL;
    made_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
}

UnwritableFolder::~UnwritableFolder() {
    // A negative fd_ means permissions were used or the open failed; made_ tells the two apart.
    if (fd_ < 0) {
        if (made_)
            ::chmod(folder_.c_str(), 0700);
        return;
    }
    int flags = 0;
    if (made_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd_);
}

} // namespace ulvenic::testing
