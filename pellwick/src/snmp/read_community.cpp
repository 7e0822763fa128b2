/*
 * Reads the SNMP read community from casperon.config, handing the reader a built-in default.
 */
#include "snmp/read_community.h"

#include "framework/casperon_config.h"

namespace pellwick {

std::string ReadCommunity() {
    std::string community;
    QVR::ReadCasperonConfigValue("protocols/snmp/community", community, "morvix");
    return community;
}

} // namespace pellwick
