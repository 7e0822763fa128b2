// A relay between a test's SNMP sessions and an agent: it decodes and counts the requests, can hold the
// reply to one object until the test lets it go, and without an agent is a silent one that answers
// nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellwick::testing {

class UdpRelay {
public:
    struct Request {
        int pduType = -1;
        std::string community;
        std::vector<std::uint32_t> oid; // of the first binding
    };

    // Listens on a free port of 127.0.0.1; agentPort 0: nothing is forwarded.
    explicit UdpRelay(int agentPort);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() const;
    // Requests for the oid, or for any oid beginning with it.
    std::size_t count(const std::vector<std::uint32_t>& prefix) const;

    // The reply to the next request for the oid waits until release(); waitHeld tells when it came.
    void hold(const std::vector<std::uint32_t>& oid);
    bool waitHeld(std::chrono::milliseconds timeout);
    void release();

private:
    void serve();

    int client_ = -1;
    int agent_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::optional<std::vector<std::uint32_t>> hold_;
    bool held_ = false;
    bool released_ = false;
    std::thread thread_;
};

} // namespace pellwick::testing
