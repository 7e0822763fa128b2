/*
 * Asks the network helpers for this PC's address, names and DHCP state, and turns a missing result
 * into an empty string or false. A system error while the adapters are read also counts as not
 * static.
 */
#include "service/host_identity.h"

#include <system_error>

#include "net/adapters.h"
#include "net/host_address.h"
#include "net/host_lookup.h"

namespace casperon {

std::string GetHostIP() {
    const auto address = tessaly::net::hostIPv4Address();
    return address ? tessaly::net::formatIPv4(*address) : std::string();
}

std::string GetHostName() {
    return tessaly::net::hostName();
}

std::string GetHostDomainName() {
    const auto entry = tessaly::net::lookupHost(tessaly::net::hostName());
    return entry ? entry->canonicalName : std::string();
}

bool IsStaticIP() {
    try {
        const auto adapter = tessaly::net::firstPhysicalEthernetAdapter();
        return adapter && !adapter->dhcp;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace casperon
