// The reading of DNS replies, on its own: the record types, compression, and replies that break a rule,
// including a seeded random mutation of good replies.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_peer.h"
#include "messaging/dns_message.h"

namespace {

using messaging_test::DnsWriter;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t questionName = 12, exampleTest = 19; // "copier.example.test", "example.test"

DnsWriter withQuestion(std::uint16_t answers, std::uint16_t authorities = 0, std::uint16_t additionals = 0) {
    DnsWriter w;
    w.header(0, 1, answers, authorities, additionals).question("copier.example.test");
    return w;
}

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
    const std::string expected("\x46\x46\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                               "\x06"
                               "copier\x07"
                               "example\x04"
                               "test\x00\x00\x01\x00\x01",
                               37);
    EXPECT_EQ(std::string(query->begin(), query->end()), expected);
    EXPECT_EQ(query->size(), std::string("copier.example.test").size() + 18);
    for (const std::string& name :
         {std::string(""), std::string("a..b"), std::string("host."), std::string(64, 'x')})
        EXPECT_FALSE(QVR::BuildDnsQuery(name)) << name;
    EXPECT_TRUE(QVR::BuildDnsQuery(std::string(63, 'x')));
}

TEST(DnsReply, EachTypeWritesItsData) {
    const auto soa = [](DnsWriter& w) {
        w.name("ns1", exampleTest)
            .name("hostmaster", exampleTest)
            .u32(2024010101)
            .u32(3600)
            .u32(600)
            .u32(86400)
            .u32(300);
    };
    const struct {
        const char* what;
        DnsWriter reply;
        std::string answer;
    } rows[] = {
        {"address", withQuestion(1).record(questionName, 1, address(10, 0, 0, 5)), "10.0.0.5"},
        {"alias, compressed",
         withQuestion(1).record(questionName, 5, [](DnsWriter& w) { w.name("alias", exampleTest); }),
         "alias.example.test"},
        {"alias, plain",
         withQuestion(1).record(questionName, 5, [](DnsWriter& w) { w.name("alias.example.test"); }),
         "alias.example.test"},
        {"name server",
         withQuestion(1).record(questionName, 2, [](DnsWriter& w) { w.name("ns1", exampleTest); }),
         "ns1.example.test"},
        {"pointer", withQuestion(1).record(questionName, 12, [](DnsWriter& w) { w.pointer(questionName); }),
         "copier.example.test"},
        {"start of authority", withQuestion(1).record(questionName, 6, soa),
         "Domain name ns1.example.test, mailbox hostmaster.example.test, serial 2024010101, refresh 3600, "
         "retry 600, expire 86400, minimum 300"},
        {"mail exchange",
         withQuestion(1).record(questionName, 15, [](DnsWriter& w) { w.u16(10).name("mail", exampleTest); }),
         std::string("\x00\x0A", 2) + "mail.example.test"},
        {"host information",
         withQuestion(1).record(questionName, 13,
                                [](DnsWriter& w) { w.u8(5).bytes("INTEL").u8(5).bytes("LINUX"); }),
         "\x05INTEL\x05LINUX"},
        {"another type is skipped",
         withQuestion(2)
             .record(questionName, 1, address(10, 0, 0, 5))
             .record(questionName, 99, address(1, 2, 3, 4)),
         "10.0.0.5"},
        {"the last answer",
         withQuestion(2)
             .record(questionName, 1, address(10, 0, 0, 5))
             .record(questionName, 1, address(10, 0, 0, 6)),
         "10.0.0.6"},
        {"an authority record leaves the answer",
         withQuestion(1, 1)
             .record(questionName, 1, address(10, 0, 0, 5))
             .record(exampleTest, 2, [](DnsWriter& w) { w.name("ns1", exampleTest); }),
         "10.0.0.5"},
        {"an additional record is the answer",
         withQuestion(1, 0, 1)
             .record(questionName, 1, address(10, 0, 0, 5))
             .record(exampleTest, 1, address(10, 0, 0, 53)),
         "10.0.0.53"},
        {"a longer address record keeps to its own bytes",
         withQuestion(1).record(questionName, 1,
                                [](DnsWriter& w) { w.u8(10).u8(0).u8(0).u8(5).u8(9).u8(9); }),
         "10.0.0.5"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse(row.reply), std::optional<std::string>(row.answer)) << row.what;
}

TEST(DnsReply, PointersToEarlierPointersChain) {
    DnsWriter w = withQuestion(2);
    const std::uint16_t first = static_cast<std::uint16_t>(w.here() + 12); // the data of the first record
    w.record(questionName, 5, [](DnsWriter& d) { d.name("a", exampleTest); });
    w.record(questionName, 5, [&](DnsWriter& d) { d.name("b", first); });
    EXPECT_EQ(parse(w), std::optional<std::string>("b.a.example.test"));
}

TEST(DnsReply, AResponseCodeOrNoAnswerRecordsGiveNoAnswer) {
    DnsWriter missing;
    missing.header(3, 1, 1).question("copier.example.test").record(questionName, 1, address(10, 0, 0, 5));
    EXPECT_EQ(parse(missing), std::nullopt);
    EXPECT_EQ(parse(withQuestion(0)), std::nullopt);
}

std::vector<std::pair<const char*, Bytes>> hostileReplies() {
    std::vector<std::pair<const char*, Bytes>> rows;
    {
        DnsWriter w = withQuestion(1);
        w.record(w.here(), 1, address(10, 0, 0, 5));
        rows.emplace_back("a pointer to itself", w.message());
    }
    {
        DnsWriter w = withQuestion(1);
        w.record(static_cast<std::uint16_t>(w.here() + 2), 1, address(10, 0, 0, 5));
        rows.emplace_back("a forward pointer", w.message());
    }
    {
        DnsWriter w = withQuestion(1);
        const std::uint16_t at = static_cast<std::uint16_t>(w.here() + 12);
        w.record(questionName, 5, [&](DnsWriter& d) { d.name("loop", at); });
        rows.emplace_back("a pointer to the start of its own name", w.message());
    }
    {
        const std::string label(60, 'x');
        const std::string name =
            label + "." + label + "." + label + "." + label + "." + label; // 304 characters
        rows.emplace_back(
            "a 300-character name",
            withQuestion(1).record(questionName, 5, [&](DnsWriter& d) { d.name(name); }).message());
    }
    {
        Bytes cut = withQuestion(1).record(questionName, 1, address(10, 0, 0, 5)).message();
        cut.resize(cut.size() - 7);
        rows.emplace_back("a truncated record", cut);
    }
    {
        DnsWriter w = withQuestion(1);
        w.pointer(questionName).u16(1).u16(1).u32(3600).u16(200).u8(10).u8(0).u8(0).u8(5);
        rows.emplace_back("a data length past the end", w.message());
    }
    rows.emplace_back(
        "an address record shorter than an address",
        withQuestion(1).record(questionName, 1, [](DnsWriter& d) { d.u8(10).u8(0); }).message());
    {
        DnsWriter w = withQuestion(1);
        w.pointer(questionName).u16(5).u16(1).u32(3600).u16(3).name("alias", exampleTest);
        rows.emplace_back("a name beyond its record's data", w.message());
    }
    rows.emplace_back(
        "a label type that is no length",
        withQuestion(1).record(questionName, 5, [](DnsWriter& d) { d.u8(0x40).bytes("x").u8(0); }).message());
    rows.emplace_back("a question past the end", DnsWriter().header(0, 3, 1).question("a").message());
    rows.emplace_back("an empty reply", Bytes{});
    rows.emplace_back("a header cut short", Bytes{0x46, 0x46, 0x81, 0x80, 0x00});
    return rows;
}

TEST(DnsReply, AReplyThatBreaksARuleIsRefused) {
    for (const auto& [what, reply] : hostileReplies())
        EXPECT_THROW(QVR::ParseDnsReply(reply), QVR::DnsReplyError) << what;
}

TEST(DnsReply, RandomMutationsOfGoodRepliesNeverReadOutside) {
    const auto soa = [](DnsWriter& w) {
        w.name("ns1", exampleTest).name("hostmaster", exampleTest).u32(1).u32(2).u32(3).u32(4).u32(5);
    };
    const std::vector<Bytes> seeds{
        withQuestion(2, 1, 1)
            .record(questionName, 5, [](DnsWriter& w) { w.name("alias", exampleTest); })
            .record(questionName, 1, address(10, 0, 0, 5))
            .record(exampleTest, 6, soa)
            .record(exampleTest, 15, [](DnsWriter& w) { w.u16(10).name("mail", exampleTest); })
            .message(),
        withQuestion(1).record(questionName, 13, [](DnsWriter& w) { w.u8(1).bytes("a").u8(0); }).message(),
    };
    std::mt19937 random(20240521);
    int refused = 0, answered = 0;
    for (int round = 0; round < 40000; ++round) {
        Bytes reply = seeds[round % seeds.size()];
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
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
    EXPECT_GT(refused, 1000);
    EXPECT_GT(answered, 1000);
}

} // namespace
