// rtnetlink: a socket for dumps and for link and address notifications, and the records read from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace tessaly::net::detail {

struct LinkRecord {
    int index = 0;
    unsigned type = 0;  // ARPHRD_*
    unsigned flags = 0; // IFF_*
    std::string name;
    std::string mac;  // "00:1A:2B:3C:4D:5E", empty when none
    std::string kind; // of a virtual device ("veth", "bridge", ...), empty for hardware
    bool hasParentDevice = false;
};

struct AddressRecord {
    int index = 0;
    in_addr address{};
    int prefixLength = 0;
    bool permanent = true; // false for an address with a lease (DHCP)
};

class Netlink {
public:
    // groups: RTMGRP_* bits to subscribe to, 0 for a socket that only dumps.
    explicit Netlink(unsigned groups = 0);
    ~Netlink();
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;
    int fd() const { return fd_; }

    std::vector<LinkRecord> dumpLinks();
    std::vector<AddressRecord> dumpAddresses();

    struct Message {
        std::uint16_t type; // RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR
        std::optional<LinkRecord> link;
        std::optional<AddressRecord> address;
    };
    // The messages of one datagram waiting on the socket (none when nothing waits).
    std::vector<Message> readMessages();

private:
    void request(std::uint16_t type, unsigned char family);
    std::vector<Message> readUntilDone();
    int fd_;
    std::uint32_t sequence_ = 1;
};

std::string formatMac(const unsigned char* bytes, std::size_t length);
// Up, with carrier.
bool hasCarrier(unsigned flags);

} // namespace tessaly::net::detail
