// The settings record of the stream form: 528 bytes, little-endian.
//   0   4    UseDate (unsigned 32-bit)
//   4   260  FileNameBase, ANSI, zero-terminated
//   264 260  DateFormat, ANSI, zero-terminated
//   524 2    Compression (16-bit)
//   526 2    not significant
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephrani {

inline constexpr std::size_t kRecordSize = 528;

struct SettingsRecord {
    std::uint32_t useDate = 0;
    std::string prefix;
    std::string dateFormat;
    std::int16_t compression = 0;
};

// The texts must fit their fields (kMaxText bytes and the terminator).
std::array<char, kRecordSize> EncodeRecord(const SettingsRecord& record);
// Up to kRecordSize bytes; what a shorter record lacks counts as zero. Throws ComError(E_INVALIDARG) for a
// text field without its terminator.
SettingsRecord DecodeRecord(std::string_view bytes);

} // namespace zephrani
