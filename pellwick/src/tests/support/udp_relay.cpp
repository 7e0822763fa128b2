/*
 * Passes datagrams between SNMP clients and one agent on the loopback address and records what
 * each request asked for. A single thread runs the loop: a client's datagram is decoded, recorded
 * and forwarded, and an agent's datagram goes back to the client heard last. That thread and the
 * test share the request list and the hold state under one mutex, with one condition variable for
 * both directions. A hold has to be set before the request it is meant for is sent.
 */
#include "udp_relay.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellwick::testing {
namespace {

// One BER element: its tag and where its contents lie.
struct Element {
    int tag = -1;
    std::size_t start = 0;
    std::size_t length = 0;
};

// Gives an element only if its header and all its contents lie inside the buffer, so callers can
// index the contents unchecked. The length bytes 0x82 0x01 0x2C mean two further bytes, (1 << 8) |
// 0x2C = 300, with contents from at + 4.
std::optional<Element> Read(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at + 2 > b.size())
        return std::nullopt;
    Element e{b[at], at + 2, b[at + 1]};
    if (b[at + 1] & 0x80) {
        const std::size_t bytes = b[at + 1] & 0x7F;
        if (bytes == 0 || bytes > 3 || at + 2 + bytes > b.size())
            return std::nullopt;
        e.length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            e.length = (e.length << 8) | b[at + 2 + i];
        e.start = at + 2 + bytes;
    }
    if (e.start + e.length > b.size())
        return std::nullopt;
    return e;
}

// A datagram that breaks off early keeps the defaults for what was not reached: without a PDU,
// pduType stays -1; without a binding, oid stays empty while community and pduType are set.
UdpRelay::Request Decode(const std::vector<std::uint8_t>& b) {
    UdpRelay::Request request;
    const auto message = Read(b, 0);
    if (!message)
        return request;
    const auto version = Read(b, message->start);
    const auto community = version ? Read(b, version->start + version->length) : std::nullopt;
    const auto pdu = community ? Read(b, community->start + community->length) : std::nullopt;
    if (!pdu)
        return request;
    request.community.assign(b.begin() + static_cast<std::ptrdiff_t>(community->start),
                             b.begin() + static_cast<std::ptrdiff_t>(community->start + community->length));
    request.pduType = pdu->tag;
    auto field = Read(b, pdu->start); // request id, error status, error index
    for (int i = 0; field && i < 2; ++i)
        field = Read(b, field->start + field->length);
    const auto bindings = field ? Read(b, field->start + field->length) : std::nullopt;
    const auto binding = bindings ? Read(b, bindings->start) : std::nullopt;
    const auto oid = binding ? Read(b, binding->start) : std::nullopt;
    if (!oid || oid->tag != 0x06 || oid->length == 0)
        return request;
    // The first byte packs two numbers: 0x2B is 43, which gives 43 / 40 = 1 and 43 % 40 = 3.
    request.oid = {b[oid->start] / 40u, b[oid->start] % 40u};
    std::uint32_t value = 0;
    for (std::size_t i = oid->start + 1; i < oid->start + oid->length; ++i) {
        // Seven bits a byte, the top bit saying that more follow: 0x82 0x37 becomes (2 << 7) |
        // 0x37 = 311.
        value = (value << 7) | (b[i] & 0x7F);
        if (!(b[i] & 0x80)) {
            request.oid.push_back(value);
            value = 0;
        }
    }
    return request;
}

int Bound(int connectTo) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no socket for the relay");
    // Connecting fixes the peer, so serve() can use send and recv without an address and gets
    // datagrams from the agent's port only.
    if (connectTo != 0) {
        address.sin_port = htons(static_cast<std::uint16_t>(connectTo));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("the relay cannot reach its agent");
    }
    return fd;
}

} // namespace

UdpRelay::UdpRelay(int agentPort) : client_(Bound(0)), agent_(agentPort ? Bound(agentPort) : -1) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(client_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses both sockets and the shared members at once.
    thread_ = std::thread([this] { serve(); });
}

UdpRelay::~UdpRelay() {
    // The flag goes first, so that a loop woken from a hold by release() sees it and ends. The
    // sockets close only after the join, since the loop uses them until then.
    stopping_ = true;
    release();
    thread_.join();
    close(client_);
    if (agent_ >= 0)
        close(agent_);
}

std::vector<UdpRelay::Request> UdpRelay::requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

std::size_t UdpRelay::count(const std::vector<std::uint32_t>& prefix) const {
    std::lock_guard lock(lock_);
    std::size_t n = 0;
    for (const Request& r : requests_)
        if (r.oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), r.oid.begin()))
            ++n;
    return n;
}

void UdpRelay::hold(const std::vector<std::uint32_t>& oid) {
    std::lock_guard lock(lock_);
    hold_ = oid;
    held_ = false;
    // Cleared so that an earlier release() does not let the new hold through.
    released_ = false;
}

bool UdpRelay::waitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [this] { return held_; });
}

void UdpRelay::release() {
    std::lock_guard lock(lock_);
    released_ = true;
    changed_.notify_all();
}

void UdpRelay::serve() {
    std::vector<std::uint8_t> datagram(65536);
    sockaddr_in from{};
    bool holding = false;
    while (!stopping_) {
        pollfd fds[2] = {{client_, POLLIN, 0}, {agent_, POLLIN, 0}};
        // The wait of 50 ms bounds how long the loop takes to notice stopping_. Without an agent
        // only the client's socket is polled.
        if (poll(fds, agent_ >= 0 ? 2 : 1, 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(client_, datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            const Request request = Decode({datagram.begin(), datagram.begin() + n});
            {
                // Recorded before it is forwarded: whoever has the agent's reply finds the request
                // in requests().
                std::lock_guard lock(lock_);
                requests_.push_back(request);
                if (hold_ && *hold_ == request.oid) {
                    hold_.reset();
                    holding = true;
                    held_ = true;
                    changed_.notify_all();
                }
            }
            if (agent_ >= 0)
                send(agent_, datagram.data(), static_cast<std::size_t>(n), 0);
        }
        if (agent_ >= 0 && (fds[1].revents & POLLIN)) {
            const ssize_t n = recv(agent_, datagram.data(), datagram.size(), 0);
            if (n <= 0)
                continue;
            // The next datagram from the agent is the one held; its oid is not looked at. Nothing
            // else is relayed until release().
            if (holding) {
                std::unique_lock lock(lock_);
                changed_.wait(lock, [this] { return released_; });
                holding = false;
            }
            sendto(client_, datagram.data(), static_cast<std::size_t>(n), 0,
                   reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }
}

} // namespace pellwick::testing
