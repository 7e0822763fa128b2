/*
 * Supplies two tables of DNS replies: well-formed ones paired with the text expected from them,
 * and malformed ones. Nearly all start from the same header and question, so the question's name
 * lies at a fixed offset that later records can point back to. Records are then appended with the
 * writer, whose record method fills in the data length; rows that need a false length write their
 * fields by hand.
 */
#include "dns_replies.h"

namespace messaging_test {
namespace {

// The four bytes are captured by value because the returned writer runs after this function has
// ended.
auto address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return [=](DnsWriter& w) {
        w.u8(a).u8(b).u8(c).u8(d);
    };
}

} // namespace

// The counts are only announced; the caller must append records to match. Header, name and
// question fields take 12 + 21 + 4 = 37 bytes, so the first record starts at offset 37.
DnsWriter WithQuestion(std::uint16_t answers, std::uint16_t authorities, std::uint16_t additionals) {
    DnsWriter w;
    w.header(0, 1, answers, authorities, additionals).question("copier.example.test");
    return w;
}

std::vector<AnsweredReply> AnsweredReplies() {
    // Two names, then serial, refresh, retry, expire and minimum, in the order the expected text
    // lists them.
    const auto soa = [](DnsWriter& w) {
        w.name("ns1", exampleTest)
            .name("hostmaster", exampleTest)
            .u32(2024010101)
            .u32(3600)
            .u32(600)
            .u32(86400)
            .u32(300);
    };
    std::vector<AnsweredReply> rows;
    const auto add = [&](const char* what, const DnsWriter& reply, std::string answer) {
        rows.push_back({what, reply.message(), std::move(answer)});
    };
    add("address", WithQuestion(1).record(questionName, 1, address(10, 0, 0, 5)), "10.0.0.5");
    add("alias, compressed",
        WithQuestion(1).record(questionName, 5, [](DnsWriter& w) { w.name("alias", exampleTest); }),
        "alias.example.test");
    add("alias, plain",
        WithQuestion(1).record(questionName, 5, [](DnsWriter& w) { w.name("alias.example.test"); }),
        "alias.example.test");
    add("name server",
        WithQuestion(1).record(questionName, 2, [](DnsWriter& w) { w.name("ns1", exampleTest); }),
        "ns1.example.test");
    add("pointer", WithQuestion(1).record(questionName, 12, [](DnsWriter& w) { w.pointer(questionName); }),
        "copier.example.test");
    add("start of authority", WithQuestion(1).record(questionName, 6, soa),
        "Domain name ns1.example.test, mailbox hostmaster.example.test, serial 2024010101, refresh 3600, "
        "retry 600, expire 86400, minimum 300");
    // The preference 10 stays as two raw bytes before the name. The explicit length 2 is needed
    // because the first byte is zero and would end a C string.
    add("mail exchange",
        WithQuestion(1).record(questionName, 15, [](DnsWriter& w) { w.u16(10).name("mail", exampleTest); }),
        std::string("\x00\x0A", 2) + "mail.example.test");
    add("host information",
        WithQuestion(1).record(questionName, 13,
                               [](DnsWriter& w) { w.u8(5).bytes("INTEL").u8(5).bytes("LINUX"); }),
        "\x05INTEL\x05LINUX");
    // The skipped record also holds four bytes, so reading it as an address would give 1.2.3.4.
    add("another type is skipped",
        WithQuestion(2)
            .record(questionName, 1, address(10, 0, 0, 5))
            .record(questionName, 99, address(1, 2, 3, 4)),
        "10.0.0.5");
    add("the last answer",
        WithQuestion(2)
            .record(questionName, 1, address(10, 0, 0, 5))
            .record(questionName, 1, address(10, 0, 0, 6)),
        "10.0.0.6");
    // Were authority records used, the answer would become ns1.example.test.
    add("an authority record leaves the answer",
        WithQuestion(1, 1)
            .record(questionName, 1, address(10, 0, 0, 5))
            .record(exampleTest, 2, [](DnsWriter& w) { w.name("ns1", exampleTest); }),
        "10.0.0.5");
    add("an additional record is the answer",
        WithQuestion(1, 0, 1)
            .record(questionName, 1, address(10, 0, 0, 5))
            .record(exampleTest, 1, address(10, 0, 0, 53)),
        "10.0.0.53");
    add("a longer address record keeps to its own bytes",
        WithQuestion(1).record(questionName, 1, [](DnsWriter& w) { w.u8(10).u8(0).u8(0).u8(5).u8(9).u8(9); }),
        "10.0.0.5");
    return rows;
}

std::vector<BrokenReply> BrokenReplies() {
    std::vector<BrokenReply> rows;
    {
        DnsWriter w = WithQuestion(1);
        // here() is taken before the record is appended, so the owner pointer at offset 37 points
        // to 37.
        w.record(w.here(), 1, address(10, 0, 0, 5));
        rows.push_back({"a pointer to itself", w.message()});
    }
    {
        DnsWriter w = WithQuestion(1);
        // Two bytes on is just past the pointer itself, at the record's type field.
        w.record(static_cast<std::uint16_t>(w.here() + 2), 1, address(10, 0, 0, 5));
        rows.push_back({"a forward pointer", w.message()});
    }
    {
        DnsWriter w = WithQuestion(1);
        // Owner, type, class, time to live and length take 2 + 2 + 2 + 4 + 2 = 12 bytes, so this
        // is where the data begins. Following the pointer after loop leads back to loop without
        // end.
        const std::uint16_t at = static_cast<std::uint16_t>(w.here() + 12);
        w.record(questionName, 5, [&](DnsWriter& d) { d.name("loop", at); });
        rows.push_back({"a pointer to the start of its own name", w.message()});
    }
    {
        const std::string label(60, 'x');
        // Each label keeps within the 63-byte limit; only the whole name exceeds the 255 bytes DNS
        // allows.
        const std::string name =
            label + "." + label + "." + label + "." + label + "." + label; // 304 characters
        rows.push_back(
            {"a 300-character name",
             WithQuestion(1).record(questionName, 5, [&](DnsWriter& d) { d.name(name); }).message()});
    }
    {
        std::vector<std::uint8_t> cut =
            WithQuestion(1).record(questionName, 1, address(10, 0, 0, 5)).message();
        // Seven bytes are the address, the data length and the last byte of the time to live.
        cut.resize(cut.size() - 7);
        rows.push_back({"a truncated record", cut});
    }
    {
        DnsWriter w = WithQuestion(1);
        // Announces 200 bytes of data but supplies 4.
        w.pointer(questionName).u16(1).u16(1).u32(3600).u16(200).u8(10).u8(0).u8(0).u8(5);
        rows.push_back({"a data length past the end", w.message()});
    }
    rows.push_back({"an address record shorter than an address",
                    WithQuestion(1).record(questionName, 1, [](DnsWriter& d) { d.u8(10).u8(0); }).message()});
    {
        DnsWriter w = WithQuestion(1);
        // The name takes 8 bytes where 3 are announced. All 8 are present, so only a check against
        // the record's own length notices.
        w.pointer(questionName).u16(5).u16(1).u32(3600).u16(3).name("alias", exampleTest);
        rows.push_back({"a name beyond its record's data", w.message()});
    }
    // The top bits of 0x40 are 01, neither a length (00) nor a pointer (11).
    rows.push_back({"a label type that is no length",
                    WithQuestion(1)
                        .record(questionName, 5, [](DnsWriter& d) { d.u8(0x40).bytes("x").u8(0); })
                        .message()});
    // Three questions are announced and one is written, so the second would start at the end of
    // the message.
    rows.push_back({"a question past the end", DnsWriter().header(0, 3, 1).question("a").message()});
    rows.push_back({"an empty reply", std::vector<std::uint8_t>{}});
    rows.push_back({"a header cut short", std::vector<std::uint8_t>{0x46, 0x46, 0x81, 0x80, 0x00}});
    return rows;
}

} // namespace messaging_test
