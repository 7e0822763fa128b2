/*
 * Checks ping and sendEcho against the kernel's own network stack. Loopback and malformed
 * addresses are tried in the process's own network, while the cases that need silence or a certain
 * sysctl value run in a private network namespace. There the ip and exec calls prepare the
 * namespace before ns->inside runs the probe in it. Where no namespace can be made, those tests
 * are skipped.
 */
#include <array>

#include <gtest/gtest.h>

#include "net/host_lookup.h"
#include "net/icmp_echo.h"
#include "net/ping.h"
#include "testsupport/netns.h"

namespace {

using namespace tessaly::net;
using tessaly::net::testing::NetworkNamespace;

// Turns a failed creation into null, because GTEST_SKIP returns only from the function it stands
// in and so has to be used in the test body.
std::unique_ptr<NetworkNamespace> makeNamespace() {
    try {
        return std::make_unique<NetworkNamespace>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

TEST(Ping, LoopbackAnswers) {
    EXPECT_EQ(ping("127.0.0.1", std::chrono::seconds(2)), S_OK);
}

TEST(Ping, InvalidTextsSendNothing) {
    for (const char* text : {"10.0.1", "", "256.1.1.1", "copier", "10.0.0.1 "})
        EXPECT_EQ(ping(text, std::chrono::seconds(1)), PING_E_INVALID_ADDRESS) << text;
}

TEST(Ping, UnansweredAddressTimesOut) {
    auto ns = makeNamespace();
    if (!ns)
        GTEST_SKIP() << "network namespaces cannot be made here";
    // A route to 10.212.0.0/24 over a veth pair whose far end has no address: the echo leaves, nobody
    // answers, and no packet leaves the namespace.
    ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ns->ip({"addr", "add", "10.212.0.1/24", "dev", "v0"});
    ns->ip({"link", "set", "v0", "up"});
    ns->ip({"link", "set", "v1", "up"});
    // The fixed neighbour entry lets the echo leave without ARP. An unanswered ARP query could end
    // in a host unreachable error instead of silence.
    ns->ip({"neigh", "add", "10.212.0.2", "lladdr", "02:00:00:00:00:99", "dev", "v0", "nud", "permanent"});
    const HRESULT unanswered = ns->inside([] { return ping("10.212.0.2", std::chrono::milliseconds(700)); });
    EXPECT_EQ(unanswered, PING_E_TIMEOUT);
    const HRESULT noRoute = ns->inside([] { return ping("10.99.0.1", std::chrono::milliseconds(700)); });
    EXPECT_EQ(noRoute, PING_E_TIMEOUT);
}

TEST(IcmpEcho, DatagramAndRawSockets) {
    auto ns = makeNamespace();
    if (!ns)
        GTEST_SKIP() << "network namespaces cannot be made here";
    std::array<std::uint8_t, 64> payload;
    payload.fill(0xAA);
    const auto loopback = *parseIPv4("127.0.0.1");
    auto echo = [&] {
        return sendEcho(loopback, payload, std::chrono::seconds(2));
    };

    // The range 1 to 0 is empty, so no group may open ICMP datagram sockets and sendEcho has to
    // use a raw one.
    ns->exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=1 0"});
    const EchoReply raw = ns->inside(echo);
    EXPECT_TRUE(raw.answered);
    EXPECT_TRUE(raw.rawSocket);
    EXPECT_EQ(raw.dataSize, 64u);

    ns->exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"});
    const EchoReply datagram = ns->inside(echo);
    EXPECT_TRUE(datagram.answered);
    EXPECT_FALSE(datagram.rawSocket);
    EXPECT_EQ(datagram.dataSize, 64u);
}

} // namespace
