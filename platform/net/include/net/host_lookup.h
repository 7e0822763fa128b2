// Host look-ups through the system resolver, and dotted IPv4 address texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

namespace tessaly::net {

// Exactly four decimal parts of 0 to 255 without leading zeros ("10.0.0.1"); none for anything else
// ("10.0.1", "010.0.0.1", " 10.0.0.1", "10.0.0.1x").
std::optional<in_addr> parseIPv4(std::string_view text);
std::string formatIPv4(in_addr address);

// This PC's host name; empty when it cannot be read.
std::string hostName();

struct HostEntry {
    std::string canonicalName;
    std::vector<in_addr> addresses; // IPv4, in the resolver's order
};
// Forward look-up of IPv4 addresses; none when the name is unknown.
std::optional<HostEntry> lookupHost(const std::string& name);
// The name of an address; empty when it has none.
std::string reverseLookup(in_addr address);

} // namespace tessaly::net
