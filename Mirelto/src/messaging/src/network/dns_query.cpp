/*
 * Builds the bytes of a DNS query for the address record of one host name. The name is split at
 * its dots and each label is written behind its length, so "ab.c" becomes 2 a b 1 c, followed by
 * the root's zero.
 */
#include "messaging/dns_message.h"

namespace QVR {

std::optional<std::vector<std::uint8_t>> BuildDnsQuery(std::string_view name) {
    std::vector<std::uint8_t> query{0x46, 0x46, // id
                                    0x01, 0x00, // standard query, recursion desired
                                    0x00, 0x01, // one question
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // 12 header bytes, the name plus one for the first label's length, and 5 closing bytes make
    // name.size() + 18.
    query.reserve(name.size() + 18);
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        // Refuses an empty name, a double dot and a trailing dot as well: a zero length would end
        // the name early.
        if (label.empty() || label.size() > 63)
            return std::nullopt;
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
        if (dot == name.size())
            break;
        start = dot + 1;
    }
    query.insert(query.end(), {0x00,         // the root
                               0x00, 0x01,   // address record
                               0x00, 0x01}); // internet
    return query;
}

} // namespace QVR
