// Copiers on a network of a test's own: a hub namespace with a bridge 10.216.0.1/24, and one namespace per
// copier on that bridge (10.216.0.11, .12, ...) whose snmpd answers on port 161. Discovery runs inside the
// hub, where the bridge's broadcast reaches every copier and nothing leaves the machine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/netns.h"
#include "testsupport/peers.h"

namespace pellwick::testing {

class CopierNetwork {
public:
    // Throws std::runtime_error when namespaces cannot be made here.
    CopierNetwork(const std::filesystem::path& folder,
                  const std::vector<tessaly::net::testing::AgentValues>& copiers);

    const tessaly::net::testing::NetworkNamespace& hub() const { return hub_; }
    static std::string AddressOf(std::size_t copier) { return "10.216.0." + std::to_string(11 + copier); }

private:
    tessaly::net::testing::NetworkNamespace hub_;
    std::vector<std::unique_ptr<tessaly::net::testing::NetworkNamespace>> copiers_;
    std::vector<std::unique_ptr<tessaly::net::testing::SnmpAgent>> agents_;
};

} // namespace pellwick::testing
