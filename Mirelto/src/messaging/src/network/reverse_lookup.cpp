#include "messaging/host_resolution.h"
#include "net/host_lookup.h"
#include "os/named_mutex.h"

namespace QVR {

std::string ReverseLookup(const std::string& address) {
    // Name-service providers are always there; what the system knows of the address is the answer.
    const auto parsed = tessaly::net::parseIPv4(address);
    if (!parsed)
        return {};
    tessaly::os::NamedMutex mutex("ForGetHostByAddrOnXP");
    const tessaly::os::NamedMutexLock lock(mutex);
    return tessaly::net::reverseLookup(*parsed);
}

} // namespace QVR
