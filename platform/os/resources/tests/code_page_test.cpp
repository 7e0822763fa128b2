/*
 * Checks conversion between code pages, with UTF-8 and UTF-16 on either side. The strict
 * conversions throw on anything they cannot carry over, while the substituting one puts a question
 * mark and reports it. The last test covers which code pages are known at all.
 */
#include <gtest/gtest.h>

#include "os/code_page.h"

namespace tessaly::os {
namespace {

TEST(CodePage, ConvertsBothWays) {
    // The e after \xDF is written \x65, because a hex escape would take a plain e as one more
    // digit.
    const struct {
        UINT codePage;
        std::string utf8, bytes;
    } cases[] = {
        {1252, "Grüße €", "Gr\xFC\xDF\x65 \x80"},
        {28591, "Grüße", "Gr\xFC\xDF\x65"},
        {28605, "€", "\xA4"},
        {932, "日本", "\x93\xFA\x96\x7B"},
        {51936, "中文", "\xD6\xD0\xCE\xC4"},
        {950, "中文", "\xA4\xA4\xA4\xE5"},
        {CP_ACP, "Grüße", "Grüße"},
        {20127, "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convertCodePage(c.utf8, CP_UTF8, c.codePage), c.bytes) << c.codePage;
        EXPECT_EQ(convertCodePage(c.bytes, c.codePage, CP_UTF8), c.utf8) << c.codePage;
        EXPECT_EQ(fromUtf16(toUtf16(c.bytes, c.codePage), c.codePage), c.bytes) << c.codePage;
    }
}

TEST(CodePage, Utf16WithSurrogatePairs) {
    // U+1F600 lies beyond 16 bits: two UTF-16 units, D83D DE00, but four UTF-8 bytes.
    EXPECT_EQ(utf8ToUtf16("a\xF0\x9F\x98\x80"), std::u16string(u"a\U0001F600"));
    EXPECT_EQ(utf16ToUtf8(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf16(""), u"");
}

TEST(CodePage, BadInputIsRefusedNotReplaced) {
    EXPECT_THROW(convertCodePage("日本", CP_UTF8, 1252), CodePageError);
    EXPECT_THROW(convertCodePage("\xFF\xFE", CP_ACP, 1252), CodePageError);
    EXPECT_THROW(convertCodePage("\xE6\x97", CP_UTF8, CP_UTF16LE), CodePageError); // truncated sequence
    // A high surrogate with no low one after it is no character.
    EXPECT_THROW(utf16ToUtf8(std::u16string(1, u'\xD800')), CodePageError);
    EXPECT_THROW(convertCodePage("x", 12345, CP_UTF8), CodePageError);
}

TEST(CodePage, SubstitutingConversionSaysWhenItReplaced) {
    struct Case {
        const char* utf8;
        UINT codePage;
        std::string bytes;
        bool substituted;
    } cases[] = {
        {"caf\xC3\xA9", 1252, "caf\xE9", false},
        {"\xE6\x97\xA5x\xE6\x9C\xAC", 1252, "?x?", true},
        {"a\xF0\x9F\x98\x80", 932, "a?", true},
        {"\xE6\x97\xA5\xC3\xA9", 50220, "\x1B$BF|\x1B(B?", true}, // the shift state stays consistent
        {"", 1252, "", false},
    };
    // One question mark stands for a whole character, not for each of its three or four UTF-8
    // bytes. In the 50220 case the escape back to ASCII comes before the question mark, or it
    // would be read as half of a double-byte character.
    for (const Case& c : cases) {
        const SubstitutedText out = convertCodePageSubstituting(c.utf8, CP_UTF8, c.codePage);
        EXPECT_EQ(out.text, c.bytes) << c.utf8;
        EXPECT_EQ(out.substituted, c.substituted) << c.utf8;
    }
    // Substitution covers only characters the target lacks; malformed input and an unknown code
    // page still throw.
    EXPECT_THROW(convertCodePageSubstituting("\xFF", CP_UTF8, 1252), CodePageError);
    EXPECT_THROW(convertCodePageSubstituting("x", CP_UTF8, 12345), CodePageError);
}

TEST(CodePage, AvailableCodePages) {
    EXPECT_EQ(codePageCharset(CP_ACP), "UTF-8");
    EXPECT_EQ(codePageCharset(28605), "ISO-8859-15");
    EXPECT_EQ(codePageCharset(12345), std::nullopt);
    EXPECT_TRUE(isCodePageAvailable(1252));
    EXPECT_TRUE(isCodePageAvailable(932));
    EXPECT_FALSE(isCodePageAvailable(12345));
}

} // namespace
} // namespace tessaly::os
