// The PC's network identity: the network address (address AND mask) of its first usable IPv4 address, in
// dotted decimal form.
#pragma once

#include <string>
#include <vector>

#include <netinet/in.h>

#include "net/adapters.h"

namespace quarrine {

// The class of an address by its first and second number: 1 for 10/8, 2 for 172.16/12, 3 for 192.168/16,
// 4 for 127/8, 5 for the rest of 0-126, 6 for 128-191, 7 for 192-223, 8 for multicast, 9 for reserved.
int AddressClass(in_addr address);

// The network address of the first entry of the table whose class is below 8 and that is neither loopback
// nor link-local; empty when there is none.
std::string NetworkIdOf(const std::vector<tessaly::net::Ipv4Entry>& table);

// NetworkIdOf this PC's address table; empty when the table cannot be read.
std::string GetNetworkID();

} // namespace quarrine
