/*
 * Wraps the IPv4 socket calls: creating listening and connecting sockets, reading their addresses,
 * and waiting on them with poll. Failures come back as values, never as exceptions: an invalid Fd
 * with the reason in errnoOut, an empty address, or -1 for a port. A listener opened on port 0
 * gets its port from the system, and LocalPort then tells which one.
 */
#include "ftp/socket_util.h"

#include <cerrno>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace tessaly::ftp {
namespace {

std::string Dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

} // namespace

// Gives an empty string when the socket has no peer or is not IPv4, so callers must be ready for
// one.
std::string PeerAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return {};
    return Dotted(a);
}

std::string LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return {};
    return Dotted(a);
}

int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

void SetNonBlocking(int fd) {
    // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would clear others such as O_APPEND.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

Fd ListenTcp(const std::string& address, int port, int backlog, int& errnoOut) {
    errnoOut = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        errnoOut = EINVAL;
        return Fd();
    }
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        errnoOut = errno;
        return fd;
    }
    int one = 1;
    // Without this option a restarted server could fail to bind while old connections on the port
    // are still in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.Get(), backlog) != 0) {
        errnoOut = errno;
        return Fd();
    }
    return fd;
}

// Tries each port of the inclusive range at most once from a random start. For 5000 to 5003 with
// start 2 the order is 5002, 5003, 5000, 5001. minPort must not exceed maxPort, since count is
// used as a divisor.
Fd ListenTcpInRange(const std::string& address, int minPort, int maxPort, int backlog, int& errnoOut) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const int count = maxPort - minPort + 1;
    const int start = static_cast<int>(random() % static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
        Fd fd = ListenTcp(address, minPort + (start + i) % count, backlog, errnoOut);
        // Only a busy port is worth another try; an error such as a bad address would repeat on
        // each port. When all are busy, errnoOut still holds EADDRINUSE.
        if (fd.Valid() || errnoOut != EADDRINUSE)
            return fd;
    }
    return Fd();
}

// Starts a connection without blocking. A valid Fd may come with errnoOut set to EINPROGRESS, so
// success is judged by the Fd; the caller then waits for POLLOUT and reads SO_ERROR for the
// outcome.
Fd ConnectTcp(const std::string& address, int port, int& errnoOut) {
    errnoOut = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        errnoOut = EINVAL;
        return Fd();
    }
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        errnoOut = errno;
        return fd;
    }
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        errnoOut = errno;
        if (errnoOut != EINPROGRESS)
            return Fd();
    }
    return fd;
}

// Waits for events on fd or for input on wakeFd; a negative wakeFd leaves the second entry out. A
// signal restarts the wait with the full timeoutMs.
WaitResult WaitFd(int fd, short events, int timeoutMs, int wakeFd) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        int r = poll(p, n, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return WaitResult::Failed;
        if (r == 0)
            return WaitResult::TimedOut;
        // The wake descriptor is tested first, so a wake-up wins even when fd is ready too. Ready
        // can also mean an error or hang-up on fd, which the next socket call reports.
        if (n == 2 && (p[1].revents & POLLIN))
            return WaitResult::Woken;
        return WaitResult::Ready;
    }
}

} // namespace tessaly::ftp
