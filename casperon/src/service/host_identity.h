// This PC as the service element describes it to the copiers.
#pragma once

#include <string>

namespace casperon {

// The PC's IPv4 address in dotted form (never loopback or link-local); empty when it has none.
std::string GetHostIP();
// The host name; empty when it cannot be read.
std::string GetHostName();
// The official name that a look-up of the host name gives; empty when the look-up fails.
std::string GetHostDomainName();
// Whether DHCP is off on the PC's first physical network adapter; false without one.
bool IsStaticIP();

} // namespace casperon
