/*
 * Turns the PC's IPv4 address table into one dotted decimal network address. GetNetworkID reads
 * the table and hands it to NetworkIdOf, which walks it in table order, sorts out addresses by
 * AddressClass and masks the first one that passes. An empty string stands both for no usable
 * entry and for a table that could not be read.
 */
#include "network/network_id.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <arpa/inet.h>

#include "net/host_address.h"
#include "net/host_lookup.h"

namespace quarrine {

namespace {

constexpr int kFirstUnusableClass = 8;

} // namespace

int AddressClass(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    const unsigned a = host >> 24;
    const unsigned b = (host >> 16) & 0xFF;
    if (a == 10)
        return 1;
    if (a == 172 && b >= 16 && b <= 31)
        return 2;
    if (a == 192 && b == 168)
        return 3;
    if (a == 127)
        return 4;
    if (a <= 126)
        return 5;
    if (a <= 191)
        return 6;
    if (a <= 223)
        return 7;
    if (a <= 239)
        return 8;
    return 9;
}

std::string NetworkIdOf(const std::vector<tessaly::net::Ipv4Entry>& table) {
    const auto usable = std::find_if(table.begin(), table.end(), [](const tessaly::net::Ipv4Entry& entry) {
        return AddressClass(entry.address) < kFirstUnusableClass &&
               !tessaly::net::isLoopbackOrLinkLocal(entry.address);
    });
    if (usable == table.end())
        return {};
    in_addr network{};
    network.s_addr = usable->address.s_addr & usable->mask.s_addr;
    return tessaly::net::formatIPv4(network);
}

std::string GetNetworkID() {
    try {
        return NetworkIdOf(tessaly::net::ipv4AddressTable());
    } catch (const std::system_error&) {
        return {};
    }
}

} // namespace quarrine
