// The PC's network for the network-change tests: a namespace of the test's own with the interface v0 (a veth
// pair, both ends up) holding the PC's address.
#pragma once

#include <memory>
#include <string>

#include "testsupport/netns.h"

namespace quarrine::testing {

// The namespace; null, with the reason, when namespaces cannot be made here (the test skips then).
inline std::unique_ptr<tessaly::net::testing::NetworkNamespace> PcNetwork(const std::string& address,
                                                                          std::string& reason) {
    std::unique_ptr<tessaly::net::testing::NetworkNamespace> ns;
    try {
        ns = std::make_unique<tessaly::net::testing::NetworkNamespace>();
    } catch (const std::exception& e) {
        reason = e.what();
        return nullptr;
    }
    ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ns->ip({"link", "set", "v0", "up"});
    ns->ip({"link", "set", "v1", "up"});
    ns->ip({"addr", "add", address, "dev", "v0"});
    return ns;
}

} // namespace quarrine::testing
