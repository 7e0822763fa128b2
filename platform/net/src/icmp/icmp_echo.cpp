/*
 * Sends one ICMP echo request over IPv4 and waits for its answer until a deadline. It prefers a
 * datagram ICMP socket and falls back to a raw one, which changes how a reply is read: raw data
 * begins with the IP header and may belong to other programs. Packets that do not match are
 * skipped without extending the wait. Only a missing socket throws; a failed send or a time-out
 * returns a reply with answered unset.
 */
#include "net/icmp_echo.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::net {

namespace {

class IcmpSocket {
public:
    IcmpSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        // The datagram kind can be refused by system settings, and the raw kind usually needs
        // privileges, so only the failure of both is an error.
        if (fd_ < 0) {
            raw_ = true;
            fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        }
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "no ICMP socket");
    }
    ~IcmpSocket() { close(fd_); }
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;
    int fd() const { return fd_; }
    bool raw() const { return raw_; }

private:
    int fd_ = -1;
    bool raw_ = false;
};

// The Internet checksum: the complement of the one's complement sum of big-endian 16-bit words.
// Bytes 08 00 00 00 00 01 00 02 add up to 0x0803 and give 0xF7FC. An odd last byte counts as the
// high half of a word, so a single 01 adds 0x0100.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    // Folding can itself carry, hence a loop: 0x1FFFF becomes 0x10000 and then 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Shared by all threads, so calls get different sequence numbers until it wraps from 65535 to 0.
std::atomic<std::uint16_t> nextSequence{1};

} // namespace

EchoReply sendEcho(in_addr address, std::span<const std::uint8_t> payload,
                   std::chrono::milliseconds timeout) {
    IcmpSocket socket;
    EchoReply reply;
    reply.rawSocket = socket.raw();

    // A datagram socket gets its identifier from the kernel (and sees only its own replies); a raw
    // socket sees every ICMP message of the host, so replies are matched by identifier and sequence.
    const std::uint16_t identifier = static_cast<std::uint16_t>(getpid() ^ (nextSequence.load() << 8));
    const std::uint16_t sequence = nextSequence++;
    std::vector<std::uint8_t> packet(8 + payload.size());
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::copy(payload.begin(), payload.end(), packet.begin() + 8);
    // Computed last, over the complete packet with the checksum bytes 2 and 3 still zero, as the
    // algorithm requires.
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    const auto start = std::chrono::steady_clock::now();
    if (sendto(socket.fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0)
        return reply; // no route, host unreachable: not answered

    const auto deadline = start + timeout;
    // Large enough for the biggest IPv4 packet, 65535 bytes, so no reply is cut short.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one counts as expired and poll
        // never gets a negative value, which would wait without limit. A time-out of zero sends
        // the request and returns unanswered.
        if (left.count() <= 0)
            return reply;
        pollfd readable{socket.fd(), POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // A packet can be dropped between poll and this call, and MSG_DONTWAIT then keeps the call
        // from blocking past the deadline.
        const ssize_t n = recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || from.sin_addr.s_addr != address.s_addr)
            continue;
        std::size_t offset = 0;
        if (socket.raw()) {
            // The low half of the first byte is the IP header length in 32-bit words: 0x45 means 5
            // * 4 = 20 bytes, so the packet needs at least 28 bytes to hold an ICMP header too.
            offset = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
            if (static_cast<std::size_t>(n) < offset + 8)
                continue;
        } else if (n < 8) {
            continue;
        }
        const std::uint8_t* icmp = buffer.data() + offset;
        const std::uint16_t replyId = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        const std::uint16_t replySequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        if (icmp[0] != ICMP_ECHOREPLY || replySequence != sequence || (socket.raw() && replyId != identifier))
            continue;
        reply.answered = true;
        // What follows both headers: 92 bytes from a raw socket with a 20-byte IP header leave 64.
        reply.dataSize = static_cast<std::size_t>(n) - offset - 8;
        reply.roundTrip =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        return reply;
    }
}

} // namespace tessaly::net
