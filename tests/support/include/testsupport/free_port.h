// A TCP port of every IPv4 address that no socket of this machine holds now, for a server under test to take.
// It is picked below the kernel's range for outgoing connections, so that no client of a test running
// meanwhile is given it between this check and the server's bind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace tessaly::testing {

// Whether a listening socket can be bound to the port now (0: any free port; the port taken is returned).
inline std::uint16_t bindablePort(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    std::uint16_t bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

inline std::uint16_t freeServerPort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int first = low > 11024 ? low - 10000 : 1024;
    if (low > first) {
        static thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> pick(first, low - 1);
        for (int attempt = 0; attempt < 64; ++attempt)
            if (const std::uint16_t port = bindablePort(static_cast<std::uint16_t>(pick(random))); port != 0)
                return port;
    }
    return bindablePort(0);
}

} // namespace tessaly::testing
