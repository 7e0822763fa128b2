/*
 * Closes the descriptor it holds, if any, before taking another.
 */
#include "os/unique_fd.h"

#include <unistd.h>

namespace tessaly::os {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

} // namespace tessaly::os
