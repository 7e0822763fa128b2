/*
 * Checks message formatting at three levels. The table of cases drives the formatting of a text
 * with numbered inserts, and a second table drives printf-style formats that take their arguments
 * in turn. The remaining tests look messages up by number in a module's table or the system's and
 * format what they find. Across all of them, an insert that cannot be filled stays in the text as
 * written, and a message that is not found gives no value.
 */
#include <gtest/gtest.h>

#include "os/format_message.h"
#include "os/message_table.h"
#include "os/resource_module.h"

namespace tessaly::os {
namespace {

// A width of 0 keeps the text's own line breaks, 0xFF turns them into spaces, and the small widths
// in the table wrap the lines.
struct FormatCase {
    const char* title;
    std::string_view text;
    unsigned width;
    std::vector<FormatArg> args;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. With it a failing case shows its title instead of a dump of its bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.title;
}

class FormatMessageCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatMessageCases, FormatsAsTheTableSays) {
    const auto& c = GetParam();
    EXPECT_EQ(formatMessage(c.text, FormatOptions{c.width, false}, c.args), c.expected);
}

// Some results need working out. The code 0x8215040B is negative as a 32-bit value and is widened
// to 64 bits, yet %lx prints its low 32 bits only, without leading f digits. A zero with precision
// 0 prints nothing, hence the gap before the first bar. At width 8, "aaa bbb" takes 7 columns and
// " ccc" would make 11, so the line breaks there. "%10" is the tenth insert, not the first one
// followed by a zero.
const FormatCase formatCases[] = {
    {"final line break becomes one space under the maximum width",
     "Invalid ProgID.\r\n",
     0xFF,
     {},
     "Invalid ProgID. "},
    {"final line break stays without a width", "Invalid ProgID.\r\n", 0, {}, "Invalid ProgID.\r\n"},
    {"%n still breaks under the maximum width", "A%nB\r\n", 0xFF, {}, "A\r\nB "},
    {"line breaks inside the text become spaces", "one\r\ntwo\ntwo\r\n", 0xFF, {}, "one two two "},
    {"%1!d! takes a signed integer",
     "FTP port %1!d! is in use.\r\n",
     0xFF,
     {std::int64_t{2121}},
     "FTP port 2121 is in use. "},
    {"%1!d! of a negative number", "%1!d!", 0, {std::int64_t{-5}}, "-5"},
    {"%1 takes a narrow string",
     "Load from file %1 failed.\r\n",
     0xFF,
     {std::string("C:/x.dat")},
     "Load from file C:/x.dat failed. "},
    {"%1!s! takes a wide string too", "[%1!s!]", 0, {std::u16string(u"Grüße")}, "[Grüße]"},
    {"inserts in any order", "%2 before %1", 0, {std::string("one"), std::string("two")}, "two before one"},
    {"a missing insert stays as written",
     "User %1 and %2!d! do not exist.\r\n",
     0xFF,
     {std::string("bob")},
     "User bob and %2!d! do not exist. "},
    {"no arguments at all", "version is %1 and file %2.", 0, {}, "version is %1 and file %2."},
    {"a text without inserts ignores arguments",
     "Unspecified error\r\n",
     0,
     {std::string("x")},
     "Unspecified error\r\n"},
    {"hex of a 32-bit code",
     "(0x%1!lx!)",
     0,
     {std::int64_t{static_cast<std::int32_t>(0x8215040B)}},
     "(0x8215040b)"},
    {"width and zero padding", "[%1!05d!]", 0, {std::int64_t{42}}, "[00042]"},
    {"alternate forms and precision",
     "%1!#x! %1!#o! %2!.0d!|%3!-4s!|%3!.1s!",
     0,
     {std::int64_t{8}, std::int64_t{0}, std::string("ab")},
     "0x8 010 |ab  |a"},
    {"a number where a string is expected", "%1", 0, {std::int64_t{7}}, "7"},
    {"escapes", "100%% %. %! a% b%tc%rd", 0, {}, "100% . ! a b\tc\rd"},
    {"%0 ends the text without line break", "text%0\r\n", 0xFF, {}, "text"},
    {"an unknown printf format stays as written", "%1!f!", 0, {std::int64_t{1}}, "%1!f!"},
    {"two-digit insert numbers",
     "%10",
     0,
     {std::string("1"), std::string("2"), std::string("3"), std::string("4"), std::string("5"),
      std::string("6"), std::string("7"), std::string("8"), std::string("9"), std::string("ten")},
     "ten"},
    {"lines wrapped at a width", "aaa bbb ccc ddd\r\n", 8, {}, "aaa bbb\r\nccc ddd "},
    {"a word longer than the width is cut", "abcdefghij\r\n", 4, {}, "abcd\r\nefgh\r\nij "},
    {"hard breaks of the move-failure text",
     "%1!s!.exe could not move a file.%n%nFrom:%2!s!%nTo:%3!s!",
     0xFF,
     {std::string("flow"), std::string("/a"), std::string("/b")},
     "flow.exe could not move a file.\r\n\r\nFrom:/a\r\nTo:/b"},
};

// Cases are numbered in the test names, so the printed title tells which one failed.
INSTANTIATE_TEST_SUITE_P(Table, FormatMessageCases, ::testing::ValuesIn(formatCases));

TEST(FormatMessage, IgnoreInsertsKeepsThem) {
    const FormatArg arg = std::string("x");
    // The second option leaves inserts unexpanded even though an argument is there, while %n still
    // becomes a line break.
    EXPECT_EQ(formatMessage("%1 and %2!d!%n", FormatOptions{0xFF, true}, std::span(&arg, 1)),
              "%1 and %2!d!\r\n");
}

TEST(FormatPrintf, ConversionsTakeTheArgumentsInTurn) {
    struct Case {
        std::string_view format;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // In the second case %5.2s cuts "abc" to "ab" and then pads it on the left to five columns,
    // and %-4d pads 9 on the right to four. An unknown conversion and a lone percent sign at the
    // end are kept.
    const Case cases[] = {
        {"%s Version %s", {std::string("Tessaly"), std::string(" 1.5")}, "Tessaly Version  1.5"},
        {"%d of %u, %x, %5.2s|%-4d|",
         {std::int64_t(-3), std::int64_t(7), std::int64_t(255), std::string("abc"), std::int64_t(9)},
         "-3 of 7, ff,    ab|9   |"},
        {"100%% and %ld", {std::int64_t(12)}, "100% and 12"},
        {"%s and %s", {std::string("one")}, "one and %s"}, // no argument for the second: kept as written
        {"%q and %", {std::string("x")}, "%q and %"},
        {"%S wide", {std::u16string(u"\u05e9")}, "\u05e9 wide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatPrintf(c.format, c.args), c.expected);
    }
}

TEST(FormatMessageFrom, SearchesTheModuleThenTheSystem) {
    const auto module = ResourceModule::open(currentModuleFileName());
    const FormatArg port = std::int64_t{2121};
    // The flags decide where the search goes: 0x9FF stays in the module, 0x1100 and 0x13FF ask the
    // system, and 0x1BFF tries the module and then the system. The flags that end in FF also give
    // one line with a space at its end, while 0x1100 keeps the break.
    EXPECT_EQ(formatMessageFrom(0x9FF, module.get(), 0x8215043C, 0, std::span(&port, 1)),
              "FTP port 2121 is invalid. Port number must be 21, or be within the range 1025 to 65535 ");
    // The module's table does not hold E_FAIL; the system's does, with its line break kept or turned to a
    // space.
    EXPECT_EQ(formatMessageFrom(0x9FF, module.get(), 0x80004005, 0), std::nullopt);
    EXPECT_EQ(formatMessageFrom(0x1100, nullptr, 0x80004005, 0), "Unspecified error\r\n");
    EXPECT_EQ(formatMessageFrom(0x13FF, nullptr, 0x80004005, 0), "Unspecified error ");
    // An HRESULT that wraps a Win32 error gets that error's text; the low word here is error 2.
    EXPECT_EQ(formatMessageFrom(0x1BFF, module.get(), 0x80070002, 0),
              "The system cannot find the file specified. ");
    EXPECT_EQ(formatMessageFrom(0x1BFF, module.get(), 0x82159999, 0), std::nullopt);
}

TEST(FormatMessageFrom, SystemTablesOfTheHttpClientAndUrlMoniker) {
    EXPECT_EQ(findSystemMessage(SystemMessages::HttpClient, 12002), "The operation timed out\r\n");
    // The table answers to the HRESULT form as well as to the plain number: 0x2EE7 is 12007.
    EXPECT_EQ(findSystemMessage(SystemMessages::HttpClient, 0x80072EE7),
              "The server name or address could not be resolved\r\n");
    EXPECT_EQ(findSystemMessage(SystemMessages::UrlMoniker, 0x800C0005),
              "The system cannot locate the resource specified.\r\n");
    // The number just found in the HTTP client's table is unknown to the system's.
    EXPECT_EQ(findSystemMessage(SystemMessages::System, 12002), std::nullopt);
    // The extra message modules of a report: their table, then the system's, one line.
    EXPECT_EQ(formatMessageFrom(0x1BFF, SystemMessages::HttpClient, 12029, {}),
              "A connection with the server could not be established ");
    EXPECT_EQ(formatMessageFrom(0x1BFF, SystemMessages::UrlMoniker, 0x80004005, {}), "Unspecified error ");
    // 12029 is in the HTTP client's table, but a search that starts at another table does not
    // reach it.
    EXPECT_EQ(formatMessageFrom(0x1BFF, SystemMessages::UrlMoniker, 12029, {}), std::nullopt);
}

} // namespace
} // namespace tessaly::os
