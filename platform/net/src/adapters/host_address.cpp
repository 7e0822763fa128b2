/*
 * Picks one IPv4 address to stand for this host from three candidate lists in falling preference:
 * the host name's own addresses, those of the first physical Ethernet adapter, then those of all
 * up, non-loopback interfaces. Loopback and link-local addresses are passed over in each list. The
 * netlink queries are made only when the host name gives nothing usable.
 */
#include "net/host_address.h"

#include <algorithm>
#include <system_error>

#include <arpa/inet.h>
#include <net/if.h>

#include "net/adapters.h"
#include "net/host_lookup.h"
#include "netlink.h"

namespace tessaly::net {

namespace {

std::optional<in_addr> firstUsable(const std::vector<in_addr>& addresses) {
    const auto found = std::find_if(addresses.begin(), addresses.end(),
                                    [](in_addr address) { return !isLoopbackOrLinkLocal(address); });
    return found == addresses.end() ? std::nullopt : std::optional<in_addr>(*found);
}

std::vector<in_addr> physicalEthernetAddresses() {
    std::vector<in_addr> addresses;
    if (const auto adapter = firstPhysicalEthernetAdapter())
        for (const auto& entry : adapter->addresses)
            addresses.push_back(entry.address);
    return addresses;
}

std::vector<in_addr> upAdapterAddresses() {
    detail::Netlink netlink;
    const auto links = netlink.dumpLinks();
    std::vector<in_addr> addresses;
    for (const auto& address : netlink.dumpAddresses()) {
        // Flags belong to the link and not to the address, so each address is matched to its link
        // by index; one whose link is absent from the earlier dump is dropped.
        const auto link = std::find_if(links.begin(), links.end(),
                                       [&](const detail::LinkRecord& l) { return l.index == address.index; });
        if (link != links.end() && (link->flags & IFF_UP) && !(link->flags & IFF_LOOPBACK))
            addresses.push_back(address.address);
    }
    return addresses;
}

} // namespace

bool isLoopbackOrLinkLocal(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    return (host >> 24) == 127 || (host >> 16) == ((169u << 8) | 254u);
}

std::optional<in_addr> chooseHostIPv4(const HostAddressCandidates& candidates) {
    for (const auto* list : {&candidates.hostName, &candidates.physicalEthernet, &candidates.upAdapters})
        if (const auto address = firstUsable(*list))
            return address;
    return std::nullopt;
}

std::optional<in_addr> hostIPv4Address() {
    HostAddressCandidates candidates;
    if (const auto entry = lookupHost(hostName()))
        candidates.hostName = entry->addresses;
    if (const auto address = firstUsable(candidates.hostName))
        return address;
    // A netlink failure is not passed on. Lists filled before it still count, so physical
    // addresses survive a failure in the second query.
    try {
        candidates.physicalEthernet = physicalEthernetAddresses();
        candidates.upAdapters = upAdapterAddresses();
    } catch (const std::system_error&) {
    }
    return chooseHostIPv4(candidates);
}

} // namespace tessaly::net
