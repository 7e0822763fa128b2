// The test agent map: TESSALY_TEST_SNMP_AGENTS holds entries "address:port=127.x.y.z:port" (the form of the
// test endpoint maps), so that tests serve the agent of an address's port 161 from an unprivileged loopback
// port. Set by tests only.
#pragma once

#include <netinet/in.h>

namespace tessaly::net::snmp {

// Where a session to the agent goes: the entry's target when the map has the agent's address and port,
// else the agent itself.
sockaddr_in mappedAgent(const sockaddr_in& agent);

} // namespace tessaly::net::snmp
