/*
 * Converts GUIDs to and from the braced 38-character text form and creates random ones. Formatting
 * builds narrow ASCII text and widens it for the OLECHAR callers; parsing is one template shared
 * by both character widths. The exported functions wrap these helpers, adding argument checks,
 * task memory and HRESULT codes. Text and random bytes are both read in big-endian order for the
 * first three fields, so the byte order of the host does not matter.
 */
#include "com/guidtext.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "com/taskmem.h"

namespace tessaly::com {
namespace {

// 32 hex digits, four dashes and two braces, without the terminator; buffers need 39 characters.
constexpr std::size_t textLength = 38;

template <class Char>
std::optional<GUID> parse(std::basic_string_view<Char> text) {
    if (text.size() != textLength || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    // Hex digit positions inside the braces, as groups 8-4-4-4-12.
    static constexpr std::size_t dashes[] = {9, 14, 19, 24};
    for (std::size_t d : dashes)
        if (text[d] != '-')
            return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t n = 0;
    // Reads digits in pairs. Each group has an even number of digits, so a pair never straddles a
    // dash; exactly 16 bytes result, which keeps n within the array.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        auto digit = [](Char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For example "3F" gives 3 * 16 + 15 = 63.
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++i;
    }
    GUID g;
    g.Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
              (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

} // namespace

std::string formatGuid(REFGUID g) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(textLength);
    // Writes exactly the given number of digits, highest first, so leading zeros survive: 0x2A
    // with four digits becomes "002A".
    auto put = [&](std::uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            out += hex[(value >> (4 * i)) & 0xF];
    };
    out += '{';
    put(g.Data1, 8);
    out += '-';
    put(g.Data2, 4);
    out += '-';
    put(g.Data3, 4);
    out += '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
    out += '}';
    return out;
}

std::u16string formatGuid16(REFGUID guid) {
    const std::string text = formatGuid(guid);
    // Widening char by char is correct because the text is pure ASCII.
    return std::u16string(text.begin(), text.end());
}

std::optional<GUID> parseGuid(std::string_view text) {
    return parse(text);
}

std::optional<GUID> parseGuid(std::u16string_view text) {
    return parse(text);
}

} // namespace tessaly::com

int StringFromGUID2(REFGUID guid, LPOLESTR text, int max) {
    // Returns the number of characters written including the terminator, 39, or 0 with the buffer
    // untouched when it is too small.
    if (!text || max < int(tessaly::com::textLength + 1))
        return 0;
    const std::u16string s = tessaly::com::formatGuid16(guid);
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
    return static_cast<int>(s.size() + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((tessaly::com::textLength + 1) * sizeof(OLECHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    // The buffer has exactly the required size, so this call cannot be refused. The caller frees
    // it with CoTaskMemFree.
    StringFromGUID2(clsid, *text, tessaly::com::textLength + 1);
    return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
    return StringFromCLSID(iid, text);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    // Null text is accepted as the null GUID, unlike malformed text, which also stores the null
    // GUID but returns an error.
    if (!text) {
        *clsid = CLSID_NULL;
        return S_OK;
    }
    const auto parsed = tessaly::com::parseGuid(std::u16string_view(text));
    if (!parsed) {
        *clsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    *clsid = *parsed;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    const HRESULT hr = CLSIDFromString(text, iid);
    // Only the malformed-text code is translated; other results pass through.
    return hr == CO_E_CLASSSTRING ? CO_E_IIDSTRING : hr;
}

HRESULT CoCreateGuid(GUID* guid) {
    if (!guid)
        return E_INVALIDARG;
    std::uint8_t bytes[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it has. The output GUID is not written until all 16 bytes are there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    // Byte 6 is the high byte of Data3, so 0xAB becomes 0x4B and the third text group starts with
    // 4. Byte 8 keeps its low six bits: 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 1
    guid->Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                  (std::uint32_t(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}
