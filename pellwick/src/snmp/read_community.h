// The read community of sessions and discovery: casperon.config protocols/snmp/community, else "morvix".
// No write community exists: only GetRequests are sent.
#pragma once

#include <string>

namespace pellwick {

std::string ReadCommunity();

} // namespace pellwick
