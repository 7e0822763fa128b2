// One adapter of the inventory, as the adapter collection records it in a nic element.
#pragma once

#include <cstdint>
#include <string>

namespace casperon {

struct NicInfo {
    std::string displayName;
    std::string mac;
    std::string ip;
    bool staticAddress = false;
    std::int32_t mediaState = -1; // 0 connected, 1 disconnected, -1 no state
};

} // namespace casperon
