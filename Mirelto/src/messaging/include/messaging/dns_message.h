// The DNS messages of the host-name check: the query for a name's address record, and the reading of the
// reply (RFC 1035), which comes from outside and is checked throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace QVR {

// A reply that breaks a rule: a read past its end or past a record's data, a compression pointer that does
// not point back before the name it stands in, too many pointers, a name of more than 255 characters, a
// label type other than a length of up to 63.
class DnsReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The query for the name's address record (type 1, class 1, recursion desired, id 0x4646), without the
// length prefix of TCP; none for a name that has an empty label or one longer than 63 characters.
std::optional<std::vector<std::uint8_t>> BuildDnsQuery(std::string_view name);

// The answer text of a reply (the message after the length prefix): the data of the last answer record,
// or of the last additional record when there are additional records, as the record's type writes it.
// None for a response code other than 0 or a reply without answer records. Throws DnsReplyError.
std::optional<std::string> ParseDnsReply(std::span<const std::uint8_t> reply);

} // namespace QVR
