/*
 * Copies and moves files without replacing an existing target, and reads or changes the read-only
 * state and modification time. A move tries the cheapest way first: a rename that refuses to
 * replace, then a hard link plus unlink, then a copy across file systems. The target name is
 * claimed by one system call that fails if it exists, so there is no gap between a check and the
 * creation. Failures are thrown through throwErrno.
 */
#include "os/files.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/atomic_file.h"
#include "os/error.h"
#include "os/unique_fd.h"

namespace tessaly::os {

namespace fs = std::filesystem;

// Copies `from` into a temporary file beside `to`, then links it to `to` (which fails when `to` exists).
void copyFileNoReplace(const fs::path& from, const fs::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        throwErrno(errno, "cannot open " + from.string());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        throwErrno(errno, "fstat " + from.string());
    // Folders, devices and pipes are turned away alike, with EISDIR as the reported reason.
    if (!S_ISREG(st.st_mode))
        throwErrno(EISDIR, "cannot copy " + from.string());
    AtomicFile copy(to);
    std::string buffer(1 << 16, '\0');
    while (true) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno(errno, "cannot read " + from.string());
        if (n == 0)
            break;
        copy.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    // Permissions and data are settled before the link below, so the target name does not appear
    // with partial content. The mask drops the file type bits from st_mode.
    if (::fchmod(copy.fd(), st.st_mode & 07777) != 0 || ::fsync(copy.fd()) != 0)
        throwErrno(errno, "cannot write " + copy.tempPath().string());
    if (::link(copy.tempPath().c_str(), to.c_str()) != 0)
        throwErrno(errno, "cannot create " + to.string());
}

void moveFileNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // Saved at once, because the calls that follow may overwrite errno.
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // The file system cannot rename without replacing: a hard link fails on an existing name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            // Both names refer to the same file at this point. If the unlink fails, both remain
            // and the caller gets an exception although the target exists.
            if (::unlink(from.c_str()) != 0)
                throwErrno(errno, "cannot remove " + from.string());
            return;
        }
        // The link's error replaces the rename's. An EXDEV from the link thus still leads to the
        // copy below, and an EEXIST is reported as such.
        err = errno;
    }
    if (err == EXDEV) {
        struct stat st {};
        // lstat looks at a symbolic link itself, so a link is refused here and not replaced by a
        // copy of what it points to.
        if (::lstat(from.c_str(), &st) != 0)
            throwErrno(errno, "cannot move " + from.string());
        if (!S_ISREG(st.st_mode))
            throwErrno(EXDEV, "cannot move " + from.string() + " to " + to.string());
        copyFileNoReplace(from, to);
        // The source is removed after the copy is complete; an error before this leaves it
        // untouched.
        if (::unlink(from.c_str()) != 0)
            throwErrno(errno, "cannot remove " + from.string());
        return;
    }
    throwErrno(err, "cannot move " + from.string() + " to " + to.string());
}

bool isReadOnly(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throwErrno(errno, "cannot inspect " + path.string());
    // The owner's write bit alone decides: 0444 is read-only, and so is 0464, although the group
    // may write.
    return (st.st_mode & S_IWUSR) == 0;
}

void clearReadOnly(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throwErrno(errno, "cannot inspect " + path.string());
    // Adds the owner's write bit and keeps the other permissions, so 0444 becomes 0644. A file
    // that is already writable is not touched.
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        throwErrno(errno, "cannot change " + path.string());
}

FileTime lastWriteTime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throwErrno(errno, "cannot inspect " + path.string());
    // Seconds and nanoseconds are added before the conversion to FileTime's unit. The count starts
    // at the Unix epoch, as setLastWriteTime also assumes.
    return FileTime(std::chrono::duration_cast<FileTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

void setLastWriteTime(const fs::path& path, FileTime time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    timespec times[2];
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    // Division truncates toward zero, but tv_nsec must lie in 0 to 999999999. For a time 1 ns
    // before the epoch, 0 s and -1 ns become -1 s and 999999999 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throwErrno(errno, "cannot change the time of " + path.string());
}

} // namespace tessaly::os
