// A TCP DNS server of the tests' own: answers each connection's query with the reply it is given, and
// writers of DNS messages for those replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace messaging_test {

// Big-endian numbers, names and pointers, appended in order.
class DnsWriter {
public:
    DnsWriter& u8(std::uint8_t v);
    DnsWriter& u16(std::uint16_t v);
    DnsWriter& u32(std::uint32_t v);
    DnsWriter& bytes(std::string_view text);
    // The labels of a dotted name, then the root, or a pointer instead of the root when pointTo is given.
    DnsWriter& name(std::string_view dotted, std::optional<std::uint16_t> pointTo = std::nullopt);
    DnsWriter& pointer(std::uint16_t offset);
    // A reply header: id 0x4646, a response with recursion, the response code and the four counts.
    DnsWriter& header(std::uint8_t rcode, std::uint16_t questions, std::uint16_t answers,
                      std::uint16_t authorities = 0, std::uint16_t additionals = 0);
    // The question of an address record.
    DnsWriter& question(std::string_view dotted);
    // A record's owner, type, class 1, time to live 3600 and, around what data writes, its data length.
    template <class Data>
    DnsWriter& record(std::uint16_t owner, std::uint16_t type, Data data) {
        pointer(owner).u16(type).u16(1).u32(3600);
        const std::size_t at = bytes_.size();
        u16(0);
        data(*this);
        const std::size_t length = bytes_.size() - at - 2;
        bytes_[at] = static_cast<std::uint8_t>(length >> 8);
        bytes_[at + 1] = static_cast<std::uint8_t>(length & 0xFF);
        return *this;
    }
    std::uint16_t here() const { return static_cast<std::uint16_t>(bytes_.size()); }
    const std::vector<std::uint8_t>& message() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class DnsPeer {
public:
    struct Reply {
        std::vector<std::uint8_t> message;
        std::optional<std::uint16_t> announced = std::nullopt; // the length prefix, else the message's length
        bool keepOpen = false;                                 // after sending, wait until the client closes
    };
    // Serves on a listening socket (bound and listening), else on 127.0.0.1 at a free port.
    explicit DnsPeer(Reply reply, int listening = -1);
    ~DnsPeer();
    DnsPeer(const DnsPeer&) = delete;
    DnsPeer& operator=(const DnsPeer&) = delete;

    sockaddr_in address() const;
    int connections() const { return connections_; }
    // The queries received, without their length prefix.
    std::vector<std::vector<std::uint8_t>> queries() const;

private:
    void serve();

    Reply reply_;
    int socket_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> queries_;
    std::thread thread_;
};

// A TCP socket bound to the address and port, listening.
int ListenOn(const char* address, std::uint16_t port);

} // namespace messaging_test
