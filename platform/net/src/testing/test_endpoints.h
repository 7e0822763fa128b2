// The endpoint maps of tests: they let tests serve a well-known port of some address from an unprivileged
// loopback port. A map is an environment variable holding entries "host:port=127.x.y.z:port" separated by
// ';'. Entries whose target is not a loopback address are left out, so a map can never send traffic
// elsewhere; so are malformed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::net::detail {

struct TestEndpoint {
    std::string host; // a host name or a dotted address, as written
    std::uint16_t port = 0;
    std::string target; // a loopback address
    std::uint16_t targetPort = 0;
};

// The map in the variable, read from the environment now; empty when the variable is not set.
std::vector<TestEndpoint> testEndpoints(const char* variable);

} // namespace tessaly::net::detail
