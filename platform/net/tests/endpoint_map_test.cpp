/*
 * Checks which entries of the endpoint variable reach the HTTP client's map, and in what form.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "endpoint_map.h"

namespace {

TEST(HttpEndpointMapEntries, LoopbackTargetsOnly) {
    // Dropped in turn: a target outside loopback, a host without a port, a space in the name, port
    // 70000, target port 0 and the empty entries.
    setenv("TESSALY_TEST_HTTP_ENDPOINTS",
           "copier.test:443=127.0.0.1:40443;copier.test:80=127.0.0.2:40080;far.test:443=192.0.2.1:443;"
           "bad=127.0.0.1:1;x y:80=127.0.0.1:2;nohost:70000=127.0.0.1:3;host:80=127.0.0.1:0;;",
           1);
    EXPECT_EQ(
        tessaly::net::http::detail::testEndpointMap(),
        (std::vector<std::string>{"copier.test:443:127.0.0.1:40443", "copier.test:80:127.0.0.2:40080"}));
    unsetenv("TESSALY_TEST_HTTP_ENDPOINTS");
    EXPECT_TRUE(tessaly::net::http::detail::testEndpointMap().empty());
}

} // namespace
