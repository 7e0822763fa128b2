// The host identifier this PC's profiles carry, and the registry values the server's registration keeps
// beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace casperon {

// 12 lower-case hexadecimal digits from the MAC text "AA:BB:..." of an adapter; nothing when it is no MAC.
std::optional<std::string> HostIdFromMac(std::string_view mac);
// Six bytes of the kernel's random source, none of them 0xff, as 12 lower-case hexadecimal digits.
std::string RandomHostId();
// The MAC of the first physical Ethernet adapter, else six bytes from the kernel's random source.
std::string MakeHostId();

// RegServer: HostID and DisplayCodePageDlg ("TRUE") are written only when they cannot be read; the key is
// created when missing. False when the key cannot be opened or created.
bool RegisterHostValues();
// UnregServer: DisplayCodePageDlg goes, HostID stays.
void UnregisterHostValues();

} // namespace casperon
