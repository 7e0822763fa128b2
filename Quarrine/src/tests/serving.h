// What the tests of the program share: serving this thread's apartment while waiting, work done meanwhile on
// a thread of its own, and ports that are free or held.
#pragma once

#include <glib.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "testsupport/free_port.h"

namespace quarrine::testing {

// Serves this thread's queue until done answers true; false when it never does within the bound.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    return done();
}

// Runs the work on a thread of its own while this thread serves its apartment: the events a client causes
// reach this process's sinks meanwhile.
template <class Work>
auto Serving(Work work) {
    decltype(work()) result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    Eventually([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    return result;
}

// A listening socket on a port of every address (a free one for 0), as another program would hold it.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // 0 when the port could not be held.
    std::uint16_t port() const noexcept { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// A port that no socket of this machine holds now.
inline std::uint16_t FreePort() {
    return tessaly::testing::freeServerPort();
}

} // namespace quarrine::testing
