/*
 * Converts the settings between their struct and the fixed byte record. Both directions share the
 * same offsets and build numbers byte by byte, so neither the machine's byte order nor struct
 * padding matters. Decoding throws on an unterminated text, while encoding cuts one that is too
 * long.
 */
#include "filer/settings_record.h"

#include <algorithm>

#include "com/comerror.h"

namespace zephrani {
namespace {

constexpr std::size_t kUseDateAt = 0;
constexpr std::size_t kPrefixAt = 4;
constexpr std::size_t kFormatAt = 264;
constexpr std::size_t kTextField = 260;
constexpr std::size_t kCompressionAt = 524;

void PutText(std::array<char, kRecordSize>& out, std::size_t at, const std::string& text) {
    // The field's last byte stays zero from the caller's cleared array and serves as terminator:
    // of 300 bytes, 259 are copied.
    std::copy_n(text.data(), std::min(text.size(), kTextField - 1), out.data() + at);
}

std::string TextAt(const std::array<char, kRecordSize>& in, std::size_t at) {
    const char* begin = in.data() + at;
    const char* end = std::find(begin, begin + kTextField, '\0');
    if (end == begin + kTextField)
        throw tessaly::com::ComError(E_INVALIDARG, "settings text without terminator");
    return std::string(begin, end);
}

} // namespace

std::array<char, kRecordSize> EncodeRecord(const SettingsRecord& record) {
    std::array<char, kRecordSize> out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[kUseDateAt + i] = static_cast<char>(record.useDate >> (8 * i));
    PutText(out, kPrefixAt, record.prefix);
    PutText(out, kFormatAt, record.dateFormat);
    const auto compression = static_cast<std::uint16_t>(record.compression);
    out[kCompressionAt] = static_cast<char>(compression & 0xFF);
    out[kCompressionAt + 1] = static_cast<char>(compression >> 8);
    return out;
}

SettingsRecord DecodeRecord(std::string_view bytes) {
    // Zero filling lets a short record decode: missing numbers read as 0, missing texts as empty.
    std::array<char, kRecordSize> in{};
    std::copy_n(bytes.data(), std::min(bytes.size(), kRecordSize), in.data());
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint8_t>(in[at]);
    };
    SettingsRecord record;
    for (std::size_t i = 0; i < 4; ++i)
        record.useDate |= static_cast<std::uint32_t>(byte(kUseDateAt + i)) << (8 * i);
    record.prefix = TextAt(in, kPrefixAt);
    record.dateFormat = TextAt(in, kFormatAt);
    // The cast from 16 unsigned bits restores the sign: bytes FE FF give -2.
    record.compression = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(byte(kCompressionAt) | byte(kCompressionAt + 1) << 8));
    return record;
}

} // namespace zephrani
