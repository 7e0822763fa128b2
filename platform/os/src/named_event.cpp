// Holders keep an open-file-description read lock on the event's file; the kernel drops it when the holder's
// last descriptor closes, also when the process is killed. Creating takes a write lock first, which succeeds
// only when nobody holds the event, and turns it into a read lock atomically.

#include "os/named_event.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "object_names.h"
#include "os/error.h"

namespace tessaly::os {

namespace {

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

bool setLock(int fd, short type, bool wait) {
    struct flock lock = wholeFile(type);
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        if (!wait && (errno == EAGAIN || errno == EACCES))
            return false;
        throwErrno(errno, "fcntl lock");
    }
    return true;
}

} // namespace

NamedEvent::NamedEvent(std::string_view name) : name_(name) {
    const auto path = detail::objectPath("event", name);
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_)
        throwErrno(errno, "cannot open the event " + name_);
    if (setLock(fd_.get(), F_WRLCK, false)) {
        setLock(fd_.get(), F_RDLCK, false);
        return;
    }
    existed_ = true;
    // Another creator may hold its write lock for a moment; it turns it into a read lock at once.
    setLock(fd_.get(), F_RDLCK, true);
}

bool NamedEvent::exists(std::string_view name) {
    const auto path = detail::objectPath("event", name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return false;
        throwErrno(errno, "cannot open the event " + std::string(name));
    }
    struct flock probe = wholeFile(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0)
        throwErrno(errno, "fcntl F_OFD_GETLK");
    return probe.l_type != F_UNLCK;
}

} // namespace tessaly::os
