// Address discovery: one GetRequest (sysDescr.0) to the directed broadcast address of every up,
// non-loopback IPv4 interface and to each configured target; the distinct responders in order of first
// reply within the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::net::snmp {

struct DiscoveryOptions {
    std::string community = "morvix";
    // Addresses ("10.0.0.5"), ranges ("10.0.0.1-10.0.0.40") and prefixes ("10.0.0.0/24").
    std::vector<std::string> targets;
    std::uint16_t port = 161;
    std::chrono::milliseconds wait{3000};
    bool broadcast = true;
};

// At most this many addresses are asked in one discovery.
constexpr std::size_t maxDiscoveryTargets = 4096;

// Throws std::invalid_argument when the target is not an address, range or prefix, or spans more than
// maxDiscoveryTargets addresses.
void checkDiscoveryTarget(const std::string& target);

// Throws std::invalid_argument for a target that is not an address, range or prefix, or for more targets
// than maxDiscoveryTargets; std::system_error when no socket can be had.
std::vector<std::string> discover(const DiscoveryOptions& options);

// The options DiscoverIPs uses (process-wide).
void setDiscoveryOptions(const DiscoveryOptions& options);
DiscoveryOptions discoveryOptions();

} // namespace tessaly::net::snmp

// Discovery with the process-wide options. 1 on success: *count responders, *addresses an array of
// pointers to 16-byte blocks holding their dotted addresses, array and blocks from CoTaskMemAlloc and
// the caller's to free (null when there are none). 0 on failure (SnmpGetLastError), *count 0 and
// *addresses null.
int DiscoverIPs(unsigned* count, char*** addresses);
