// ICMP echo: one request, one awaited reply. Uses an unprivileged ICMP datagram socket where the
// system allows it (net.ipv4.ping_group_range), else a raw socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include <netinet/in.h>

namespace tessaly::net {

struct EchoReply {
    bool answered = false;
    std::size_t dataSize = 0; // payload bytes of the reply
    std::chrono::microseconds roundTrip{0};
    bool rawSocket = false; // which kind of socket carried the echo
};

// Not answered when no reply came within the time-out or the address cannot be reached. Throws
// std::system_error when neither kind of socket can be opened.
EchoReply sendEcho(in_addr address, std::span<const std::uint8_t> payload, std::chrono::milliseconds timeout);

} // namespace tessaly::net
