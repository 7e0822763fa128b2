/*
 * Tells whether a TCP port can be bound on all IPv4 interfaces by binding a throwaway socket to it
 * and closing it again on return. The answer is a snapshot: another process can take the port
 * right after.
 */
#include "net/port_probe.h"

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::net {

namespace {

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Throwing here skips the destructor, so close() never gets a negative descriptor.
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "socket");
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

bool canListenOnTcpPort(std::uint16_t port) {
    const Socket socket;
    const int reuse = 1;
    // Lets bind succeed while old connections on the port linger in TIME_WAIT.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        throw std::system_error(errno, std::generic_category(), "setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Every bind failure counts as "no", including a privileged port the process may not use.
    return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace tessaly::net
