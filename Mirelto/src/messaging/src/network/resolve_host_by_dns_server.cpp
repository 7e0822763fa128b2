/*
 * Asks one DNS server for a host name and checks the name against an expected address. The
 * server's reply goes to answer, while the result comes from a separate lookupHost call for the
 * same name.
 */
#include <algorithm>

#include "messaging/host_resolution.h"
#include "net/host_lookup.h"

namespace QVR {
namespace {

constexpr std::uint16_t dnsPort = 53;

std::optional<sockaddr_in> serverAddress(const std::string& server) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(dnsPort);
    // An address in digits is used directly; only a server given by name needs a lookup, of which
    // the first address is taken.
    if (const auto dotted = tessaly::net::parseIPv4(server)) {
        address.sin_addr = *dotted;
        return address;
    }
    const auto entry = tessaly::net::lookupHost(server);
    if (!entry || entry->addresses.empty())
        return std::nullopt;
    address.sin_addr = entry->addresses.front();
    return address;
}

} // namespace

bool ResolveHostByDnsServer(const std::string& expectedAddress, const std::string& dnsServer,
                            const std::string& hostName, std::string& answer) {
    if (dnsServer.empty() || hostName.empty())
        return false;
    const auto server = serverAddress(dnsServer);
    // A host that already is an address has nothing to resolve.
    if (!server || tessaly::net::parseIPv4(hostName))
        return false;
    const auto answered = ResolveHostName(hostName, *server);
    if (!answered)
        return false;
    // Set before the comparison, so answer can be filled although the result is false. On the
    // earlier returns it keeps its old value.
    answer = *answered;
    const auto entry = tessaly::net::lookupHost(hostName);
    return entry && std::ranges::any_of(entry->addresses, [&](const in_addr& address) {
               return tessaly::net::formatIPv4(address) == expectedAddress;
           });
}

} // namespace QVR
