// The media states of the adapters as the nic elements write them, and the comparison of MAC addresses.
#pragma once

#include <string_view>

#include "XBSDKLib.h"

namespace casperon {

// "connected", "disconnected", "unknown"; the empty text for any other value.
std::string_view AdapterStatusText(LONG status);
// The state whose text matches exactly; qvrAdapterStatus_Unknown for any other text.
QvrAdapterStatus AdapterStatusOf(std::string_view text);

// Equal once both are lower-cased and their colons removed.
bool SameMacAddress(std::string_view a, std::string_view b);

} // namespace casperon
