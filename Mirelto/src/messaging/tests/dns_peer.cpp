/*
 * Builds DNS messages byte by byte and serves one prepared reply over TCP to each client that
 * sends a length prefix. The peer's thread accepts clients one at a time, reads the query, stores
 * it under the mutex and sends the framed reply. Its waits for input go through a short poll that
 * watches the stop flag, which is how the destructor can end the thread.
 */
#include "dns_peer.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace messaging_test {
namespace {

// The 50 ms time-out bounds how long a set stop flag goes unnoticed. A closed connection also
// counts as readable; the following recv then reports it.
bool waitReadable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0)
            return true;
    }
    return false;
}

// TCP may deliver the bytes in pieces, so this loops until size is reached. It gives false on
// close, error or stop, and true at once for size 0.
bool readAll(int fd, std::uint8_t* data, std::size_t size, const std::atomic<bool>& stop) {
    for (std::size_t done = 0; done < size;) {
        if (!waitReadable(fd, stop))
            return false;
        const ssize_t got = ::recv(fd, data + done, size - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

DnsWriter& DnsWriter::u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

DnsWriter& DnsWriter::u16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v & 0xFF));
}

DnsWriter& DnsWriter::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v & 0xFFFF));
}

DnsWriter& DnsWriter::bytes(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

// Each label is preceded by its length: ns1.example.test becomes 3 ns1 7 example 4 test 0. An
// empty name writes just the ending.
DnsWriter& DnsWriter::name(std::string_view dotted, std::optional<std::uint16_t> pointTo) {
    for (std::size_t start = 0; start < dotted.size();) {
        const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
        u8(static_cast<std::uint8_t>(dot - start)).bytes(dotted.substr(start, dot - start));
        start = dot + 1;
    }
    return pointTo ? pointer(*pointTo) : u8(0);
}

// The two top bits mark a pointer, leaving 14 for the offset: 12 is written as C0 0C.
DnsWriter& DnsWriter::pointer(std::uint16_t offset) {
    return u16(static_cast<std::uint16_t>(0xC000 | offset));
}

DnsWriter& DnsWriter::header(std::uint8_t rcode, std::uint16_t questions, std::uint16_t answers,
                             std::uint16_t authorities, std::uint16_t additionals) {
    return u16(0x4646)
        .u8(0x81)
        .u8(static_cast<std::uint8_t>(0x80 | rcode))
        .u16(questions)
        .u16(answers)
        .u16(authorities)
        .u16(additionals);
}

DnsWriter& DnsWriter::question(std::string_view dotted) {
    return name(dotted).u16(1).u16(1);
}

// Port 0 lets the system choose a free port, which DnsPeer::address reads back.
int ListenOn(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &bound.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on " + std::string(address));
    return fd;
}

// thread_ is declared last, so the flag, mutex and query list exist before serve starts using
// them.
DnsPeer::DnsPeer(Reply reply, int listening)
    : reply_(std::move(reply)), socket_(listening >= 0 ? listening : ListenOn("127.0.0.1", 0)),
      thread_([this] { serve(); }) {}

// Joining before closing keeps serve off a closed descriptor. A socket passed in by the caller is
// closed here too.
DnsPeer::~DnsPeer() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
}

sockaddr_in DnsPeer::address() const {
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &size);
    return bound;
}

std::vector<std::vector<std::uint8_t>> DnsPeer::queries() const {
    const std::lock_guard lock(mutex_);
    return queries_;
}

void DnsPeer::serve() {
    while (waitReadable(socket_, stop_)) {
        const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++connections_;
        std::uint8_t prefix[2];
        if (readAll(client, prefix, 2, stop_)) {
            std::vector<std::uint8_t> query(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
            // A query cut short is not stored, but the reply is still sent.
            if (readAll(client, query.data(), query.size(), stop_)) {
                const std::lock_guard lock(mutex_);
                queries_.push_back(query);
            }
            // An announced length may differ from the real one, to test how a client copes.
            const std::uint16_t announced =
                reply_.announced.value_or(static_cast<std::uint16_t>(reply_.message.size()));
            std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(announced >> 8),
                                             static_cast<std::uint8_t>(announced & 0xFF)};
            framed.insert(framed.end(), reply_.message.begin(), reply_.message.end());
            ::send(client, framed.data(), framed.size(), MSG_NOSIGNAL);
            std::uint8_t rest;
            if (reply_.keepOpen)
                readAll(client, &rest, 1, stop_);
        }
        ::close(client);
    }
}

} // namespace messaging_test
