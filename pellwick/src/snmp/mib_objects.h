// The objects the validators read from a copier's agent.
#pragma once

#include <array>
#include <cstdint>

namespace pellwick {

using Oid9 = std::array<std::uint32_t, 9>;

inline constexpr Oid9 kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
inline constexpr Oid9 kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
inline constexpr Oid9 kSysLocation{1, 3, 6, 1, 2, 1, 1, 6, 0};
inline constexpr std::array<std::uint32_t, 12> kPrtGeneralSerialNumber{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};
inline constexpr std::array<std::uint32_t, 11> kIfPhysAddress{1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 1};
// The column of hrDeviceDescr; the entry's index follows.
inline constexpr std::array<std::uint32_t, 11> kHrDeviceDescr{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3};

} // namespace pellwick
