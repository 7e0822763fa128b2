/*
 * Checks address parsing, name lookup in both directions and the machine's own name. The parsing
 * table needs nothing from the system, while the lookups rely on it resolving localhost in the
 * usual way.
 */
#include <gtest/gtest.h>

#include "net/host_lookup.h"

namespace {

using namespace tessaly::net;

TEST(HostLookup, DottedAddressRules) {
    struct Case {
        const char* text;
        const char* parsed; // null: refused
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},
        {"10.0.1", nullptr},
        {"10", nullptr},
        {"10.0.0.256", nullptr},
        {"010.0.0.1", nullptr},
        {" 10.0.0.1", nullptr},
        {"10.0.0.1 ", nullptr},
        {"10.0.0.1x", nullptr},
        {"", nullptr},
        {"1.2.3.4.5", nullptr},
        {"0x0A.0.0.1", nullptr},
        {"copier", nullptr},
    };
    for (const Case& c : cases) {
        const auto address = parseIPv4(c.text);
        if (c.parsed == nullptr) {
            EXPECT_FALSE(address.has_value()) << c.text;
        } else {
            ASSERT_TRUE(address.has_value()) << c.text;
            EXPECT_EQ(formatIPv4(*address), c.parsed);
        }
    }
}

TEST(HostLookup, ForwardAndReverse) {
    const auto entry = lookupHost("localhost");
    ASSERT_TRUE(entry.has_value());
    ASSERT_FALSE(entry->addresses.empty());
    EXPECT_EQ(formatIPv4(entry->addresses.front()), "127.0.0.1");
    EXPECT_FALSE(entry->canonicalName.empty());
    EXPECT_EQ(reverseLookup(*parseIPv4("127.0.0.1")), "localhost");
    EXPECT_FALSE(lookupHost("").has_value());
    // The .invalid domain is reserved, so this name never resolves.
    EXPECT_FALSE(lookupHost("no-such-host.invalid").has_value());
}

TEST(HostLookup, HostName) {
    const std::string name = hostName();
    EXPECT_FALSE(name.empty());
    // Guards against padding from a fixed-size buffer ending up in the string.
    EXPECT_EQ(name.find('\0'), std::string::npos);
}

} // namespace
