/*
 * Checks how this PC's IPv4 address is chosen. A table feeds made-up candidate lists to the rule,
 * so its results do not depend on the machine; a last test asks for the real address and checks
 * only what must hold on any machine.
 */
#include <gtest/gtest.h>

#include "net/host_address.h"
#include "net/host_lookup.h"

namespace {

using namespace tessaly::net;

std::vector<in_addr> Addresses(std::initializer_list<const char*> texts) {
    std::vector<in_addr> addresses;
    // The result is dereferenced unchecked, so each text must be a valid dotted address.
    for (const char* text : texts)
        addresses.push_back(*parseIPv4(text));
    return addresses;
}

TEST(HostAddress, TheRuleSkipsLoopbackAndLinkLocalAddressesSourceBySource) {
    struct Case {
        const char* what;
        HostAddressCandidates candidates;
        const char* chosen; // null: none
    };
    const Case cases[] = {
        {"host name",
         {Addresses({"192.168.0.5"}), Addresses({"10.0.0.2"}), Addresses({"10.0.0.3"})},
         "192.168.0.5"},
        {"second address of the host name", {Addresses({"127.0.1.1", "192.168.0.6"}), {}, {}}, "192.168.0.6"},
        {"Debian's 127.0.1.1", {Addresses({"127.0.1.1"}), Addresses({"10.0.0.2"}), {}}, "10.0.0.2"},
        {"127.0.0.1", {Addresses({"127.0.0.1"}), Addresses({"10.0.0.2"}), {}}, "10.0.0.2"},
        {"link-local", {Addresses({"169.254.3.4"}), Addresses({"169.254.9.9", "10.0.0.7"}), {}}, "10.0.0.7"},
        {"no physical adapter", {Addresses({"127.0.1.1"}), {}, Addresses({"172.17.0.1"})}, "172.17.0.1"},
        {"only loopback everywhere",
         {Addresses({"127.0.1.1"}), Addresses({"127.0.0.2"}), Addresses({"169.254.1.1"})},
         nullptr},
        {"nothing at all", {}, nullptr},
        {"next to the link-local range", {Addresses({"169.253.255.255"}), {}, {}}, "169.253.255.255"},
        {"next to the loopback range", {Addresses({"128.0.0.1"}), {}, {}}, "128.0.0.1"},
    };
    for (const Case& c : cases) {
        const auto chosen = chooseHostIPv4(c.candidates);
        if (!c.chosen) {
            EXPECT_FALSE(chosen.has_value()) << c.what;
        } else {
            ASSERT_TRUE(chosen.has_value()) << c.what;
            EXPECT_EQ(formatIPv4(*chosen), c.chosen) << c.what;
        }
    }
}

TEST(HostAddress, ThisPcsAddressIsNeverLoopbackOrLinkLocal) {
    const auto address = hostIPv4Address();
    // A machine without network is a valid setup, so it skips the test.
    if (!address)
        GTEST_SKIP() << "this PC has no address beyond loopback and link-local ones";
    EXPECT_FALSE(isLoopbackOrLinkLocal(*address)) << formatIPv4(*address);
}

} // namespace
