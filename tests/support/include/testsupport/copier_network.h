// Copiers on a network of a test's own: a hub namespace with a bridge 10.216.0.1/24, and one namespace per
// copier on that bridge (10.216.0.11, .12, ...) whose snmpd answers on port 161. Discovery runs inside the
// hub, where nothing leaves the machine; snmpd answers no broadcast request, so the copiers are found by
// their addresses.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/netns.h"
#include "testsupport/peers.h"

namespace tessaly::net::testing {

class CopierNetwork {
public:
    // At most maxCopiers; throws std::runtime_error when namespaces cannot be made here.
    CopierNetwork(const std::filesystem::path& folder, const std::vector<AgentValues>& copiers);

    static constexpr std::size_t maxCopiers = 200;

    const NetworkNamespace& hub() const { return hub_; }
    static std::string addressOf(std::size_t copier) { return "10.216.0." + std::to_string(11 + copier); }

private:
    NetworkNamespace hub_;
    std::vector<std::unique_ptr<NetworkNamespace>> copiers_;
    std::vector<std::unique_ptr<SnmpAgent>> agents_;
};

} // namespace tessaly::net::testing
