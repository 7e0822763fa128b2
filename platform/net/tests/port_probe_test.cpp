#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/port_probe.h"

namespace {

using tessaly::net::canListenOnTcpPort;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A listener on a free port of the loopback address, with SO_REUSEADDR as the FTP server's listener has it
// (its connections in TIME_WAIT then let a new listener bind); its port.
std::uint16_t Listen(const Fd& listener) {
    const int reuse = 1;
    EXPECT_EQ(::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

TEST(PortProbe, AListenerTakesThePortAndItsEndFreesIt) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    const std::uint16_t port = Listen(listener);
    EXPECT_FALSE(canListenOnTcpPort(port));
    listener.reset();
    EXPECT_TRUE(canListenOnTcpPort(port));
}

TEST(PortProbe, APortThatOnlyAConnectionInTimeWaitHoldsIsFree) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    const std::uint16_t port = Listen(listener);
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Fd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    listener.reset();
    // The server's side closes first: its end of the connection, on the port, waits in TIME_WAIT.
    accepted.reset();
    char byte = 0;
    EXPECT_EQ(::read(client.get(), &byte, 1), 0);
    client.reset();
    EXPECT_TRUE(canListenOnTcpPort(port));
}

TEST(PortProbe, ProbingLeavesNoSocketBehind) {
    Fd before(::socket(AF_INET, SOCK_STREAM, 0));
    const int next = before.get();
    before.reset();
    for (int i = 0; i < 3; ++i)
        canListenOnTcpPort(0);
    Fd after(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(after.get(), next);
}

} // namespace
