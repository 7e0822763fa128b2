// The host identifier this PC's profiles carry, and the registry values the server's registration keeps
// beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/adapters.h"

namespace casperon {

// 12 lower-case hexadecimal digits from the MAC text "AA:BB:..." of an adapter; nothing when it is no MAC.
std::optional<std::string> HostIdFromMac(std::string_view mac);
// Six bytes of the kernel's random source, none of them 0xff, as 12 lower-case hexadecimal digits.
std::string RandomHostId();
using AdapterInventory = std::function<std::vector<tessaly::net::Adapter>()>;
// The MAC of the first physical Ethernet adapter of the inventory, else six bytes from the kernel's random
// source (also when the inventory cannot be had).
std::string MakeHostId(const AdapterInventory& inventory = tessaly::net::ethernetAdapters);

// RegServer: HostID and DisplayCodePageDlg ("TRUE") are written only when they cannot be read; the key is
// created when missing. False when the key cannot be opened or created or a value cannot be written.
bool RegisterHostValues(const AdapterInventory& inventory = tessaly::net::ethernetAdapters);
// UnregServer: DisplayCodePageDlg goes, HostID stays.
void UnregisterHostValues();

} // namespace casperon
