/*
 * Compares the agent's dotted address and host-order port with each test entry; the first match
 * replaces both in a copy, which keeps the address family, and without a match the agent is
 * returned unchanged.
 */
#include "agent_map.h"

#include <arpa/inet.h>

#include "net/host_lookup.h"
#include "testing/test_endpoints.h"

namespace tessaly::net::snmp {

sockaddr_in mappedAgent(const sockaddr_in& agent) {
    const std::string address = formatIPv4(agent.sin_addr);
    for (const auto& e : detail::testEndpoints("TESSALY_TEST_SNMP_AGENTS")) {
        if (e.host != address || e.port != ntohs(agent.sin_port))
            continue;
        sockaddr_in target = agent;
        target.sin_port = htons(e.targetPort);
        inet_pton(AF_INET, e.target.c_str(), &target.sin_addr);
        return target;
    }
    return agent;
}

} // namespace tessaly::net::snmp
