/*
 * Builds the Ethernet inventory by joining two rtnetlink dumps, links and IPv4 addresses, on the
 * interface index. The list is sorted with physical adapters first, and the search for the first
 * physical one relies on that order to find the lowest index. Nothing is cached, so a call that is
 * not handed an inventory asks the kernel again.
 */
#include "net/adapters.h"

#include <algorithm>
#include <filesystem>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>

#include "netlink.h"

namespace tessaly::net {

namespace {

in_addr maskOf(int prefixLength) {
    in_addr mask{};
    // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 24
    // the shift is 8, giving 0xFFFFFF00, or 255.255.255.0.
    mask.s_addr = htonl(prefixLength <= 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefixLength, 32)));
    return mask;
}

bool isPhysical(const detail::LinkRecord& link) {
    // The kernel names a kind for software links such as bridges and VLANs, so a link with one is
    // ruled out before its device is looked for.
    if (!link.kind.empty())
        return false;
    if (link.hasParentDevice)
        return true;
    std::error_code ignored;
    // With the error_code overload a failed lookup counts as not physical instead of throwing.
    return std::filesystem::exists("/sys/class/net/" + link.name + "/device", ignored);
}

} // namespace

std::vector<Adapter> ethernetAdapters() {
    detail::Netlink netlink;
    const auto links = netlink.dumpLinks();
    const auto addresses = netlink.dumpAddresses();
    std::vector<Adapter> adapters;
    for (const auto& link : links) {
        if (link.type != ARPHRD_ETHER || (link.flags & IFF_LOOPBACK))
            continue;
        Adapter adapter;
        adapter.index = link.index;
        adapter.name = link.name;
        adapter.mac = link.mac;
        adapter.physical = isPhysical(link);
        adapter.media = detail::hasCarrier(link.flags) ? MediaState::Connected : MediaState::Disconnected;
        for (const auto& address : addresses)
            if (address.index == link.index) {
                adapter.addresses.push_back(
                    {address.address, maskOf(address.prefixLength), !address.permanent});
                // One address with a limited lifetime is enough to mark the adapter as using DHCP.
                adapter.dhcp = adapter.dhcp || !address.permanent;
            }
        adapters.push_back(std::move(adapter));
    }
    std::stable_sort(adapters.begin(), adapters.end(), [](const Adapter& a, const Adapter& b) {
        return a.physical != b.physical ? a.physical : a.index < b.index;
    });
    return adapters;
}

std::optional<Adapter> firstPhysicalEthernetAdapter() {
    return firstPhysicalEthernetAdapter(ethernetAdapters());
}

std::optional<Adapter> firstPhysicalEthernetAdapter(std::vector<Adapter> inventory) {
    const auto found =
        std::find_if(inventory.begin(), inventory.end(), [](const Adapter& a) { return a.physical; });
    if (found == inventory.end())
        return std::nullopt;
    return std::move(*found);
}

std::vector<Ipv4Entry> ipv4AddressTable() {
    detail::Netlink netlink;
    std::vector<Ipv4Entry> table;
    for (const auto& address : netlink.dumpAddresses())
        table.push_back({address.index, address.address, maskOf(address.prefixLength)});
    std::stable_sort(table.begin(), table.end(),
                     [](const Ipv4Entry& a, const Ipv4Entry& b) { return a.index < b.index; });
    return table;
}

} // namespace tessaly::net
