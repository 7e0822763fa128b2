/*
 * Builds a small network of namespaces in which each simulated copier has its own address and SNMP
 * agent, all joined by one bridge.
 */
#include "testsupport/copier_network.h"

#include <stdexcept>

namespace tessaly::net::testing {

CopierNetwork::CopierNetwork(const std::filesystem::path& folder, const std::vector<AgentValues>& copiers) {
    if (copiers.size() > maxCopiers)
        throw std::invalid_argument("at most " + std::to_string(maxCopiers) + " copiers");
    hub_.ip({"link", "add", "br0", "type", "bridge"});
    hub_.ip({"addr", "add", "10.216.0.1/24", "broadcast", "10.216.0.255", "dev", "br0"});
    hub_.ip({"link", "set", "br0", "up"});
    for (std::size_t i = 0; i < copiers.size(); ++i) {
        auto copier = std::make_unique<NetworkNamespace>();
        const std::string port = "h" + std::to_string(i);
        // The pair is created inside the copier's namespace with its other end placed directly in
        // the hub; the first copier's end there is h0.
        copier->ip({"link", "add", "eth0", "type", "veth", "peer", "name", port, "netns", hub_.name()});
        copier->ip({"addr", "add", addressOf(i) + "/24", "broadcast", "10.216.0.255", "dev", "eth0"});
        copier->ip({"link", "set", "eth0", "up"});
        hub_.ip({"link", "set", port, "master", "br0"});
        hub_.ip({"link", "set", port, "up"});
        const auto own = folder / ("copier" + std::to_string(i));
        std::filesystem::create_directories(own);
        // Each agent can use port 161 on all addresses because it runs in a namespace of its own,
        // whose interface is already up.
        agents_.push_back(std::make_unique<SnmpAgent>(own, "0.0.0.0", 161, copiers[i], copier->name()));
        copiers_.push_back(std::move(copier));
    }
}

} // namespace tessaly::net::testing
