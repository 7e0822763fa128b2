// Values as text.
#include <cstring>
#include <optional>

#include "library.h"
#include "net/snmp.h"

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Bytes 0x0A and 0xFF become "0A FF"; zero length gives an empty string.
std::string hexPairs(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(hexDigits[bytes[i] >> 4]);
        text.push_back(hexDigits[bytes[i] & 0xF]);
    }
    return text;
}

// The lead byte shows the sequence length and each following byte carries six bits: U+20AC becomes
// E2 82 AC. Surrogates do not get here, because fromUtf16 joins or rejects them first.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Tab, carriage return and line feed count as text. Any other control character makes the decoders
// give up, which is how binary data ends up printed as hex.
bool isControl(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
}

// UTF-16 up to its first NUL; none when it is not well formed.
std::optional<std::string> fromUtf16(const std::uint8_t* bytes, std::size_t length, bool bigEndian) {
    if (length % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < length; i += 2) {
        // Builds the unit from single bytes, so neither alignment nor the byte order of the host
        // matters.
        auto unit = [&](std::size_t at) -> char32_t {
            return bigEndian ? (char32_t(bytes[at]) << 8) | bytes[at + 1]
                             : (char32_t(bytes[at + 1]) << 8) | bytes[at];
        };
        char32_t c = unit(i);
        // What follows the first NUL is not examined, so leftover bytes there cannot spoil the
        // text.
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00) {
            // The low half occupies bytes i + 2 and i + 3, and both must be inside the input.
            if (i + 3 >= length)
                return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000)
                return std::nullopt;
            // Each half supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low half; the loop itself steps over the high one.
            i += 2;
        } else if (c >= 0xDC00 && c < 0xE000) {
            // A low half with no high half before it is malformed.
            return std::nullopt;
        }
        if (isControl(c))
            return std::nullopt;
        appendUtf8(out, c);
    }
    return out;
}

// UTF-8 without control characters; trailing NULs are dropped.
std::optional<std::string> fromUtf8(const std::uint8_t* bytes, std::size_t length) {
    // Padding has to go first, because a NUL counts as a control character below. One in the
    // middle still rejects the text.
    while (length > 0 && bytes[length - 1] == 0)
        --length;
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t b = bytes[i];
        std::size_t extra = 0;
        if (b >= 0x80) {
            // The lead bits 110, 1110 and 11110 announce one, two and three further bytes. A stray
            // continuation byte or a lead byte from F8 up matches none of them.
            if ((b >> 5) == 0x6)
                extra = 1;
            else if ((b >> 4) == 0xE)
                extra = 2;
            else if ((b >> 3) == 0x1E)
                extra = 3;
            else
                return std::nullopt;
        }
        if (extra == 0 && isControl(b))
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k)
            if (i + k >= length || (bytes[i + k] & 0xC0) != 0x80)
                return std::nullopt;
        i += extra + 1;
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Tries a byte order mark first, then a zero in one of the first two bytes as a sign of UTF-16,
// then UTF-8, and falls back to hex. 00 41 00 42 is read as big-endian "AB". A failed UTF-16
// attempt still goes through the UTF-8 test.
std::string octetText(const std::vector<std::uint8_t>& value) {
    const std::uint8_t* b = value.data();
    const std::size_t n = value.size();
    std::optional<std::string> text;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        text = fromUtf16(b + 2, n - 2, true);
    else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        text = fromUtf16(b + 2, n - 2, false);
    else if (n >= 2 && b[0] == 0)
        text = fromUtf16(b, n, true);
    else if (n >= 2 && b[1] == 0)
        text = fromUtf16(b, n, false);
    if (!text)
        text = fromUtf8(b, n);
    return text ? *text : hexPairs(b, n);
}

// Reads the eight-byte host-order form that putNumber in pdu.cpp writes; any other size yields 0.
std::uint64_t number(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t value = 0;
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

} // namespace

// Returns 0 on success and 1 on failure, the reverse of SnmpOpenSession and SnmpSendRequest.
int SnmpSPrintOctetString(const std::uint8_t* bytes, std::size_t length, std::string& text) {
    if (bytes == nullptr && length > 0) {
        tessaly::net::snmp::setLastError(SNMP_LIB_BAD_ARGUMENT);
        return 1;
    }
    text = hexPairs(bytes, length);
    return 0;
}

int SnmpSPrintVarBindValue(const SnmpVarBindList* list, std::string& text) {
    if (list == nullptr || list->bindings.empty()) {
        tessaly::net::snmp::setLastError(SNMP_LIB_BAD_ARGUMENT);
        return 1;
    }
    // Only the first binding is printed; further ones are ignored.
    const SnmpValue& value = list->bindings.front().value;
    switch (value.type) {
    case SNMP_TYPE_OCTET_STRING:
    case SNMP_TYPE_OPAQUE:
        text = octetText(value.bytes);
        return 0;
    case SNMP_TYPE_INTEGER:
        // The signed cast brings back negative values: eight FF bytes print as -1.
        text = std::to_string(static_cast<std::int64_t>(number(value.bytes)));
        return 0;
    case SNMP_TYPE_COUNTER:
    case SNMP_TYPE_GAUGE:
    case SNMP_TYPE_TIMETICKS:
    case SNMP_TYPE_COUNTER64:
        text = std::to_string(number(value.bytes));
        return 0;
    case SNMP_TYPE_OID: {
        text.clear();
        // Each id takes four bytes in host order, as valueFrom stores them; a remainder shorter
        // than four bytes is ignored.
        for (std::size_t i = 0; i + 4 <= value.bytes.size(); i += 4) {
            std::uint32_t id = 0;
            std::memcpy(&id, value.bytes.data() + i, sizeof id);
            text += (i == 0 ? "" : ".") + std::to_string(id);
        }
        return 0;
    }
    case SNMP_TYPE_IPADDRESS:
        // Leaves the switch for the error return below, with text unchanged.
        if (value.bytes.size() != 4)
            break;
        text = std::to_string(value.bytes[0]) + "." + std::to_string(value.bytes[1]) + "." +
               std::to_string(value.bytes[2]) + "." + std::to_string(value.bytes[3]);
        return 0;
    // replyFrom gives this type to missing objects, so they print as empty text and not as an
    // error.
    case SNMP_TYPE_NULL:
        text.clear();
        return 0;
    default:
        break;
    }
    tessaly::net::snmp::setLastError(SNMP_LIB_BAD_ARGUMENT);
    return 1;
}
