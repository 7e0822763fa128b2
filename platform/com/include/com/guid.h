// GUID: 128-bit identifiers of classes, interfaces and libraries.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>

// Stores 128-bit identifiers and makes them usable as keys: the defaulted comparisons go field by
// field from Data1 to the last byte of Data4, for ordered containers, and the hash serves
// unordered ones. Fields default to zero, so GUID{} equals GUID_NULL.
struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;

inline constexpr GUID GUID_NULL{};
// A reference, so all three null names denote one object.
inline constexpr const IID& IID_NULL = GUID_NULL;
inline constexpr const CLSID& CLSID_NULL = GUID_NULL;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

template <>
struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t lo = 0, hi = (std::uint64_t(g.Data1) << 32) | (std::uint64_t(g.Data2) << 16) | g.Data3;
        // Packs the bytes with Data4[0] ending up highest.
        for (int i = 0; i < 8; ++i)
            lo = (lo << 8) | g.Data4[i];
        // Multiplying hi first keeps the halves from cancelling out: with a bare XOR, every GUID
        // whose halves are equal would give 0.
        return std::hash<std::uint64_t>{}(hi * 0x9E3779B97F4A7C15ull ^ lo);
    }
};
