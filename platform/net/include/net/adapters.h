// The PC's network adapters: the Ethernet inventory, the IPv4 address table and the adapter that
// identifies this PC.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace tessaly::net {

// Values as the adapter collection stores them: 0 connected, 1 disconnected.
enum class MediaState { Connected = 0, Disconnected = 1 };

struct AdapterAddress {
    in_addr address{};
    in_addr mask{};
    bool leased = false; // configured with a lifetime, as DHCP clients do
};

struct Adapter {
    int index = 0;
    std::string name;
    std::string mac; // upper-case hex pairs joined by ':'
    std::vector<AdapterAddress> addresses;
    bool physical = false; // a hardware device: not a bridge, veth, tunnel or other virtual device
    // DHCP is on when an IPv4 address carries a lease; an adapter without IPv4 addresses counts as
    // static, since nothing tells otherwise.
    bool dhcp = false;
    MediaState media = MediaState::Disconnected;
};

// Ethernet adapters (loopback excluded): physical ones first, each group in interface order.
// Throws std::system_error when the kernel cannot be asked.
std::vector<Adapter> ethernetAdapters();

// The first physical Ethernet adapter of the inventory: the identity of this PC. None without one.
std::optional<Adapter> firstPhysicalEthernetAdapter();
// The same chosen from the adapters given, in their order.
std::optional<Adapter> firstPhysicalEthernetAdapter(std::vector<Adapter> inventory);

struct Ipv4Entry {
    int index = 0;
    in_addr address{};
    in_addr mask{};
};
// Every IPv4 address of the PC, loopback included, in interface order.
std::vector<Ipv4Entry> ipv4AddressTable();

} // namespace tessaly::net
