// CDiscoverIP: a plain value whose copy assignment every driver library exports; nothing creates or reads
// one.
#pragma once

#include <array>
#include <cstdint>

class [[gnu::visibility("default")]] CDiscoverIP {
public:
    CDiscoverIP() = default;
    CDiscoverIP(const CDiscoverIP&) = default;
    // Copies the eighteen words in order.
    CDiscoverIP& operator=(const CDiscoverIP& other);

    std::array<std::uint32_t, 18> words{};
};
