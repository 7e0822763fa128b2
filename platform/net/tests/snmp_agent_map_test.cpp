// The test agent map of SNMP sessions: entries with loopback targets only, looked up by address and port.
#include <cstdlib>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "agent_map.h"
#include "net/host_lookup.h"

namespace {

sockaddr_in address(const char* text, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

TEST(SnmpAgentMap, LoopbackTargetsOnly) {
    setenv(
        "TESSALY_TEST_SNMP_AGENTS",
        "10.0.0.5:161=127.0.0.5:40161;10.0.0.6:161=192.0.2.1:161;bad=127.0.0.1:1;10.0.0.7:161=127.0.0.1:0;;",
        1);
    struct Case {
        const char* agent;
        std::uint16_t port;
        const char* target;
        std::uint16_t targetPort;
    };
    const Case cases[] = {
        {"10.0.0.5", 161, "127.0.0.5", 40161}, // mapped
        {"10.0.0.5", 162, "10.0.0.5", 162},    // another port of the address
        {"10.0.0.6", 161, "10.0.0.6", 161},    // the target is not on loopback
        {"10.0.0.7", 161, "10.0.0.7", 161},    // the target's port is malformed
        {"10.0.0.8", 161, "10.0.0.8", 161},    // not in the map
    };
    for (const Case& c : cases) {
        const sockaddr_in mapped = tessaly::net::snmp::mappedAgent(address(c.agent, c.port));
        EXPECT_EQ(tessaly::net::formatIPv4(mapped.sin_addr), c.target) << c.agent;
        EXPECT_EQ(ntohs(mapped.sin_port), c.targetPort) << c.agent;
        EXPECT_EQ(mapped.sin_family, AF_INET);
    }
    unsetenv("TESSALY_TEST_SNMP_AGENTS");
    const sockaddr_in unmapped = tessaly::net::snmp::mappedAgent(address("10.0.0.5", 161));
    EXPECT_EQ(tessaly::net::formatIPv4(unmapped.sin_addr), "10.0.0.5");
}

} // namespace
