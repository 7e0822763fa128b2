/*
 * Chooses between printed octets, decoded UTF-16 and plain bytes by looking at the bytes
 * themselves.
 */
#include "snmp/value_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pellwick {

std::string FormatValue(const SnmpVarBindList& list, bool macAddress) {
    const std::vector<std::uint8_t>& bytes = list.bindings.front().value.bytes;
    std::string text;
    std::size_t size = bytes.size();
    // A closing zero byte is dropped; a MAC address of six bytes may end in one.
    if (size > 0 && bytes[size - 1] == 0 && !(macAddress && size == 6))
        --size;
    if (macAddress) {
        SnmpSPrintOctetString(bytes.data(), size, text);
        return text;
    }
    const bool byteOrderMark =
        size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    // Searched after trimming: 41 00 42 00 still has a zero and is decoded, while 41 42 00 has
    // none and stays "AB". A lone 41 00 shrinks to one byte and is returned as "A".
    const bool zeroByte = std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), 0) !=
                          bytes.begin() + static_cast<std::ptrdiff_t>(size);
    if (size > 1 && (byteOrderMark || zeroByte) && SnmpSPrintVarBindValue(&list, text) == 0)
        return text;
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

} // namespace pellwick
