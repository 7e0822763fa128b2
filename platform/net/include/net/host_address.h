// The IPv4 address by which copiers reach this PC.
#pragma once

#include <optional>
#include <vector>

#include <netinet/in.h>

namespace tessaly::net {

// 127/8 (Debian's 127.0.1.1 for the host name among them) and 169.254/16 reach no copier.
bool isLoopbackOrLinkLocal(in_addr address);

// Where the address may come from, each in its own order.
struct HostAddressCandidates {
    std::vector<in_addr> hostName;         // the addresses the host name resolves to
    std::vector<in_addr> physicalEthernet; // those of the first physical Ethernet adapter
    std::vector<in_addr> upAdapters;       // those of every adapter that is up, loopback excluded
};

// The first address that is neither loopback nor link-local: of the host name, else of the first physical
// Ethernet adapter, else of any adapter that is up; none when there is no such address.
std::optional<in_addr> chooseHostIPv4(const HostAddressCandidates& candidates);

// chooseHostIPv4 over this PC's host name and adapters. An adapter inventory that cannot be read counts as
// none.
std::optional<in_addr> hostIPv4Address();

} // namespace tessaly::net
