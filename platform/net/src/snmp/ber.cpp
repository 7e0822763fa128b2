/*
 * Encodes a GetRequest from the inside out, and decodes just enough of a datagram to match it to
 * that request. Each encoder returns a finished tag-length-value string, so an outer element can
 * take its length from the content it wraps. For reading, one bounds-checked reader steps from
 * element to element, and the caller narrows the end as it descends. No state is kept: request and
 * check are tied only by the community and request id given to both.
 */
#include "ber.h"

namespace tessaly::net::snmp {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lengths below 128 take one byte. Longer ones take 0x80 plus the count of length bytes, then the
// length, high byte first: 300 becomes 82 01 2C.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        Bytes length;
        for (std::size_t rest = n; rest > 0; rest >>= 8)
            length.insert(length.begin(), static_cast<std::uint8_t>(rest & 0xFF));
        out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Gives the shortest two's complement form, stopping when the rest only repeats the sign bit. 128
// becomes 00 80, because 80 alone would read as -128; -1 becomes FF.
Bytes integer(std::int32_t value) {
    Bytes content;
    auto v = static_cast<std::int64_t>(value);
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    } while (!((v == 0 && (content.front() & 0x80) == 0) || (v == -1 && (content.front() & 0x80) != 0)));
    return tlv(0x02, content);
}

Bytes objectId(const std::vector<std::uint32_t>& ids) {
    Bytes content;
    // Seven bits go in each byte, high group first, with the top bit set on all but the last: 311
    // becomes 82 37.
    auto base128 = [&content](std::uint32_t id) {
        Bytes groups{static_cast<std::uint8_t>(id & 0x7F)};
        for (id >>= 7; id > 0; id >>= 7)
            groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (id & 0x7F)));
        content.insert(content.end(), groups.begin(), groups.end());
    };
    base128(ids.at(0) * 40 + ids.at(1));
    for (std::size_t i = 2; i < ids.size(); ++i)
        base128(ids[i]);
    return tlv(0x06, content);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One TLV at data[pos]; false when it does not fit.
bool readTlv(const std::uint8_t* data, std::size_t end, std::size_t& pos, std::uint8_t& tag,
             std::size_t& begin, std::size_t& length) {
    if (pos + 2 > end)
        return false;
    tag = data[pos];
    std::size_t at = pos + 1;
    length = data[at++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // A count of zero is BER's indefinite length, which is not accepted.
        if (count == 0 || count > 4 || at + count > end)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | data[at++];
    }
    // at is not beyond end here, so the subtraction cannot wrap, whereas at + length might.
    if (length > end - at)
        return false;
    begin = at;
    pos = at + length;
    return true;
}

} // namespace

std::vector<std::uint8_t> encodeGetRequest(const std::string& community, std::int32_t requestId,
                                           const std::vector<std::uint32_t>& oid) {
    const Bytes binding = tlv(0x30, concat({objectId(oid), Bytes{0x05, 0x00}}));
    const Bytes pdu = tlv(0xA0, concat({integer(requestId), integer(0), integer(0), tlv(0x30, binding)}));
    return tlv(0x30, concat({integer(0), tlv(0x04, Bytes(community.begin(), community.end())), pdu}));
}

bool isResponseTo(const std::uint8_t* data, std::size_t length, const std::string& community,
                  std::int32_t requestId) {
    std::size_t pos = 0, begin = 0, size = 0;
    std::uint8_t tag = 0;
    if (!readTlv(data, length, pos, tag, begin, size) || tag != 0x30)
        return false;
    // Inner elements are bounded by the message itself, not by the datagram.
    const std::size_t end = begin + size;
    pos = begin;
    if (!readTlv(data, end, pos, tag, begin, size) || tag != 0x02) // version
        return false;
    if (!readTlv(data, end, pos, tag, begin, size) || tag != 0x04 ||
        std::string(reinterpret_cast<const char*>(data + begin), size) != community)
        return false;
    if (!readTlv(data, end, pos, tag, begin, size) || tag != 0xA2)
        return false;
    const std::size_t pduEnd = begin + size;
    pos = begin;
    if (!readTlv(data, pduEnd, pos, tag, begin, size) || tag != 0x02 || size == 0 || size > 4)
        return false;
    // Starting from the sign of the first byte extends short ids correctly: FF gives -1, 00 80
    // gives 128.
    std::int64_t id = (data[begin] & 0x80) ? -1 : 0;
    for (std::size_t i = 0; i < size; ++i)
        id = (id << 8) | data[begin + i];
    return id == requestId;
}

} // namespace tessaly::net::snmp
