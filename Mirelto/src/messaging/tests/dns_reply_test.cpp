// The reading of DNS replies, on its own: the record types, compression, and replies that break a rule,
// including a seeded random mutation of good replies.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_replies.h"
#include "messaging/dns_message.h"

namespace {

using namespace messaging_test;
using Bytes = std::vector<std::uint8_t>;

// Checks the bytes of a DNS query and how a reply becomes an answer text, with no socket in play.
// Replies are built with a DnsWriter or taken from the shared tables and go to ParseDnsReply,
// whose three outcomes the tests keep apart: a text, no answer, or a DnsReplyError for a malformed
// message. The last test changes good replies at random and accepts each of these outcomes, but no
// other exception.
std::optional<std::string> parse(const DnsWriter& w) {
    return QVR::ParseDnsReply(w.message());
}

auto address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return [=](DnsWriter& w) {
        w.u8(a).u8(b).u8(c).u8(d);
    };
}

TEST(DnsQuery, TheQueryBytesOfAName) {
    const auto query = QVR::BuildDnsQuery("copier.example.test");
    ASSERT_TRUE(query);
    // The literals are split after the length bytes because a hex escape takes in following hex
    // digits: "\x07example" would read the e as part of the number. The explicit 37 keeps the zero
    // bytes inside the string.
    const std::string expected("\x46\x46\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                               "\x06"
                               "copier\x07"
                               "example\x04"
                               "test\x00\x00\x01\x00\x01",
                               37);
    EXPECT_EQ(std::string(query->begin(), query->end()), expected);
    // 12 header bytes, 4 for type and class, one zero at the end and one leading length byte make
    // 18; each dot gives its place to a length byte, so 19 + 18 = 37.
    EXPECT_EQ(query->size(), std::string("copier.example.test").size() + 18);
    for (const std::string& name :
         {std::string(""), std::string("a..b"), std::string("host."), std::string(64, 'x')})
        EXPECT_FALSE(QVR::BuildDnsQuery(name)) << name;
    EXPECT_TRUE(QVR::BuildDnsQuery(std::string(63, 'x')));
}

TEST(DnsReply, EachTypeWritesItsData) {
    for (const auto& row : AnsweredReplies())
        EXPECT_EQ(QVR::ParseDnsReply(row.message), std::optional<std::string>(row.answer)) << row.what;
}

TEST(DnsReply, PointersToEarlierPointersChain) {
    DnsWriter w = WithQuestion(2);
    // A record with a two-byte pointer as its name has 10 more bytes before its data. The question
    // ends at 37, so first is 49, where "a" and a pointer to 19 lie.
    const std::uint16_t first = static_cast<std::uint16_t>(w.here() + 12); // the data of the first record
    w.record(questionName, 5, [](DnsWriter& d) { d.name("a", exampleTest); });
    w.record(questionName, 5, [&](DnsWriter& d) { d.name("b", first); });
    EXPECT_EQ(parse(w), std::optional<std::string>("b.a.example.test"));
}

TEST(DnsReply, AResponseCodeOrNoAnswerRecordsGiveNoAnswer) {
    DnsWriter missing;
    // An answer record is present on purpose: response code 3 must win over it.
    missing.header(3, 1, 1).question("copier.example.test").record(questionName, 1, address(10, 0, 0, 5));
    EXPECT_EQ(parse(missing), std::nullopt);
    EXPECT_EQ(parse(WithQuestion(0)), std::nullopt);
}

TEST(DnsReply, AReplyThatBreaksARuleIsRefused) {
    for (const auto& row : BrokenReplies())
        EXPECT_THROW(QVR::ParseDnsReply(row.message), QVR::DnsReplyError) << row.what;
}

TEST(DnsReply, RandomMutationsOfGoodRepliesNeverReadOutside) {
    const auto soa = [](DnsWriter& w) {
        w.name("ns1", exampleTest).name("hostmaster", exampleTest).u32(1).u32(2).u32(3).u32(4).u32(5);
    };
    const std::vector<Bytes> seeds{
        WithQuestion(2, 1, 1)
            .record(questionName, 5, [](DnsWriter& w) { w.name("alias", exampleTest); })
            .record(questionName, 1, address(10, 0, 0, 5))
            .record(exampleTest, 6, soa)
            .record(exampleTest, 15, [](DnsWriter& w) { w.u16(10).name("mail", exampleTest); })
            .message(),
        WithQuestion(1).record(questionName, 13, [](DnsWriter& w) { w.u8(1).bytes("a").u8(0); }).message(),
    };
    // A fixed seed repeats the same mutations in each run, so a failing round can be reproduced.
    std::mt19937 random(20240521);
    int refused = 0, answered = 0;
    for (int round = 0; round < 40000; ++round) {
        Bytes reply = seeds[round % seeds.size()];
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // The modulo needs a reply that is not empty, which the break below ensures for the
            // next change.
            const std::size_t at = random() % reply.size();
            switch (random() % 4) {
            case 0:
                reply[at] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                reply[at] = static_cast<std::uint8_t>(0xC0 | (random() & 0x3F));
                break;
            case 2:
                reply.resize(at);
                break;
            default:
                reply.insert(reply.begin() + static_cast<long>(at), static_cast<std::uint8_t>(random()));
            }
            if (reply.empty())
                break;
        }
        try {
            QVR::ParseDnsReply(reply);
            ++answered;
        } catch (const QVR::DnsReplyError&) {
            ++refused;
        }
    }
    // Both floors guard the test itself: mutations that were all refused or all accepted would
    // exercise only one side of the parser.
    EXPECT_GT(refused, 1000);
    EXPECT_GT(answered, 1000);
}

} // namespace
