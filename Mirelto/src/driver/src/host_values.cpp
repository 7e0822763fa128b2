/*
 * Picks the text under which this PC is reached, now and before, from an already filled
 * HostIdentity, where a static IP makes the address win over the names.
 */
#include "driver/host_identity.h"

namespace QVR {
namespace {

std::string ByName(const std::string& domainName, const std::string& name) {
    return domainName.empty() ? name : domainName;
}

} // namespace

std::string HostValueFor(LONG mode, const HostIdentity& identity) {
    if (mode == qvrHostAddressingMode_IP)
        return identity.hostip;
    if (mode == qvrHostAddressingMode_DnsName)
        return identity.staticIP ? identity.hostip : ByName(identity.hostdomainname, identity.hostname);
    return {};
}

std::string PreviousHostValueFor(LONG mode, const HostIdentity& identity) {
    if (mode == qvrHostAddressingMode_IP || identity.staticIP)
        return identity.prevhostip;
    // Any mode other than IP ends here, whereas HostValueFor gives an empty text for an unknown
    // mode.
    return ByName(identity.prevhostdomainname, identity.prevhostname);
}

} // namespace QVR
