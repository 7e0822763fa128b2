/*
 * Checks the adapter inventory in two settings. The first test builds a veth pair in a network
 * namespace of its own, where names, addresses and order are known exactly. The second runs on
 * whatever the machine has, so it checks only ordering and consistency.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "net/adapters.h"
#include "net/host_lookup.h"
#include "testsupport/netns.h"

namespace {

using namespace tessaly::net;
using tessaly::net::testing::NetworkNamespace;

const Adapter* named(const std::vector<Adapter>& adapters, const std::string& name) {
    auto it =
        std::find_if(adapters.begin(), adapters.end(), [&](const Adapter& a) { return a.name == name; });
    // Points into the caller's vector, so the vector must outlive the pointer and stay unchanged.
    return it == adapters.end() ? nullptr : &*it;
}

TEST(Adapters, InventoryOfANamespace) {
    std::unique_ptr<NetworkNamespace> ns;
    try {
        ns = std::make_unique<NetworkNamespace>();
    } catch (const std::exception& e) {
        // Making a namespace needs rights that a build machine may not grant, so failure skips the
        // test.
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    ns->ip({"link", "add", "v0", "address", "02:00:00:00:00:10", "type", "veth", "peer", "name", "v1"});
    ns->ip({"addr", "add", "10.213.0.1/24", "dev", "v0"});
    // The limited lifetime makes this address count as leased, and the adapter as using DHCP; the
    // first address has none.
    ns->ip({"addr", "add", "10.213.0.5/16", "dev", "v0", "valid_lft", "300", "preferred_lft", "300"});
    ns->ip({"link", "set", "v0", "up"});

    const auto adapters = ns->inside([] { return ethernetAdapters(); });
    const Adapter* v0 = named(adapters, "v0");
    const Adapter* v1 = named(adapters, "v1");
    ASSERT_NE(v0, nullptr);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(named(adapters, "lo"), nullptr);
    EXPECT_EQ(v0->mac, "02:00:00:00:00:10");
    EXPECT_FALSE(v0->physical);
    EXPECT_TRUE(v0->dhcp);
    ASSERT_EQ(v0->addresses.size(), 2u);
    EXPECT_EQ(formatIPv4(v0->addresses[0].address), "10.213.0.1");
    EXPECT_EQ(formatIPv4(v0->addresses[0].mask), "255.255.255.0");
    EXPECT_FALSE(v0->addresses[0].leased);
    EXPECT_EQ(formatIPv4(v0->addresses[1].mask), "255.255.0.0");
    EXPECT_TRUE(v0->addresses[1].leased);
    EXPECT_EQ(v0->media, MediaState::Disconnected); // its peer is still down
    EXPECT_FALSE(v1->dhcp);
    EXPECT_TRUE(v1->addresses.empty());
    // Both veth ends are virtual, so there is no physical adapter to return.
    EXPECT_FALSE(ns->inside([] { return firstPhysicalEthernetAdapter(); }).has_value());

    const auto table = ns->inside([] { return ipv4AddressTable(); });
    // Three rows: loopback and the two addresses of v0, since v1 has none.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(formatIPv4(table[0].address), "127.0.0.1");
    EXPECT_EQ(formatIPv4(table[0].mask), "255.0.0.0");
    EXPECT_EQ(formatIPv4(table[1].address), "10.213.0.1");
}

TEST(Adapters, PhysicalAdaptersComeFirst) {
    const auto adapters = ethernetAdapters();
    const auto firstVirtual =
        std::find_if(adapters.begin(), adapters.end(), [](const Adapter& a) { return !a.physical; });
    // With no virtual adapter the range is empty and the check passes.
    EXPECT_TRUE(std::none_of(firstVirtual, adapters.end(), [](const Adapter& a) { return a.physical; }));
    const auto identity = firstPhysicalEthernetAdapter();
    if (identity) {
        EXPECT_EQ(identity->name, adapters.front().name);
        // Six pairs of hex digits and five colons make 17 characters.
        EXPECT_EQ(identity->mac.size(), 17u);
    }
}

} // namespace
