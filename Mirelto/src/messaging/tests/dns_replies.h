// DNS replies of the tests: one of each record type the client writes, and replies that break a rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dns_peer.h"

namespace messaging_test {

// Offsets in every reply made with WithQuestion: "copier.example.test" and its "example.test".
constexpr std::uint16_t questionName = 12, exampleTest = 19;

// A reply header and the question for copier.example.test.
DnsWriter WithQuestion(std::uint16_t answers, std::uint16_t authorities = 0, std::uint16_t additionals = 0);

struct AnsweredReply {
    const char* what;
    std::vector<std::uint8_t> message;
    std::string answer;
};
// Replies with an answer: each record type, compressed names, authority and additional records.
std::vector<AnsweredReply> AnsweredReplies();

struct BrokenReply {
    const char* what;
    std::vector<std::uint8_t> message;
};
// Replies that break a rule: pointers that do not point back, a name too long, records cut short or running
// past their data, a label type that is no length, a header or question cut short.
std::vector<BrokenReply> BrokenReplies();

} // namespace messaging_test
