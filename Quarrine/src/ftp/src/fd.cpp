/*
 * Closes a held descriptor, if not negative, before taking the new one.
 */
#include "ftp/fd.h"

#include <unistd.h>

namespace tessaly::ftp {

void Fd::Reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

} // namespace tessaly::ftp
