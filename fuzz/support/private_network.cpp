/*
 * Gives the calling process a network of its own in which only loopback works. enterPrivateNetwork
 * first tries a network namespace alone and, when a user other than root is refused it, one inside
 * a new user namespace, whose id maps it writes through writeFile. Both ways end in loopbackUp,
 * since a new network namespace starts with its loopback interface down.
 */
#include "support/private_network.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::fuzz {
namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in one write, so a short write is a failure and is not continued.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

bool loopbackUp(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        why = std::string("the loopback interface does not come up: ") + std::strerror(errno);
    close(fd);
    return up;
}

} // namespace

bool enterPrivateNetwork(std::string& why) {
    // Both ids are read before unshare: in a new user namespace without a map these calls give the
    // overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (uid == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = std::string("no network namespace: ") + std::strerror(errno);
            return false;
        }
        // The same user inside as outside, so that files keep their owner.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            why = std::string("no user mapping in the new namespace: ") + std::strerror(errno);
            return false;
        }
    }
    return loopbackUp(why);
}

} // namespace tessaly::fuzz
