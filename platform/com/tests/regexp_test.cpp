// The expression dialect of the validators' patterns: each construct as a table of pattern, text and the
// occurrence found (or none), the model pattern of the legacy validator, and patterns that do not compile.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "com/atlrx.h"

namespace {

struct Case {
    const char* pattern;
    std::string text;
    std::optional<std::string> found; // the leftmost occurrence, none when there is none
};

std::string name(const Case& c) {
    return std::string("/") + c.pattern + "/ in \"" + c.text + "\"";
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << name(c);
}

const Case constructs[] = {
    // Search anywhere, no implicit anchors; anchors where written.
    {"RP", "KV-RP10", "RP"},
    {"^KV", "KV-RP10", "KV"},
    {"^RP", "KV-RP10", std::nullopt},
    {"10$", "KV-RP10", "10"},
    {"RP$", "KV-RP10", std::nullopt},
    {"^$", "", ""},
    // Letters compare case-sensitively.
    {"kv", "KV-RP10", std::nullopt},
    // Any character, classes, ranges, negated classes, escapes inside classes.
    {"K.-", "KV-RP", "KV-"},
    {"[0-9][0-9]", "RP-7 RP-42", "42"},
    {"[^A-Z-]+", "KV-RP42x", "42x"},
    {"[\\]x]+", "a]x]b", "]x]"},
    {"[a-]+", "b-a-c", "-a-"},
    // Repetition, greedy and lazy.
    {"a*", "aaab", "aaa"},
    {"a*?b", "aaab", "aaab"},
    {"<.+>", "<a><b>", "<a><b>"},
    {"<.+?>", "<a><b>", "<a>"},
    {"x+", "axxxb", "xxx"},
    {"x+?", "axxxb", "x"},
    {"colou?r", "color", "color"},
    {"colou??r", "colour", "colour"},
    // Groups and alternatives.
    {"(ab)+", "xababy", "abab"},
    {"KV|RP", "RP-KV", "RP"},
    {"a(b|c)d", "acd", "acd"},
    {"{K.}-{R.}", "KV-RP", "KV-RP"},
    // Negation: the next item must not match here, and it takes no text.
    {"RP!1", "RP10 RP20", "RP"},
    {"R!P.", "RP RX", "RX"},
    {"^!K.", "KV-RP", std::nullopt},
    {"^!K.", "XV-RP", "X"},
    {"^!(KV).", "KX-RP", "K"},
    {"^!(KV).", "KV-RP", std::nullopt},
    // A backslash before any other character stands for it.
    {"a\\.b", "axb a.b", "a.b"},
    {"\\(1\\)", "f(1)", "(1)"},
    {"\\\\", "a\\b", "\\"},
    // Abbreviations.
    {"\\a+", "--a1B2--", "a1B2"},
    {"x\\by", "x y x\ty", "x y"},
    {"x\\by", "x\ty", "x\ty"},
    {"x\\by", "x\ny", std::nullopt},
    {"\\c+", "12abC34", "abC"},
    {"\\d", "abc7", "7"},
    {"\\h+", "zz0fA9g", "0fA9"},
    {"a\\nb", "a\r\nb", "a\r\nb"},
    {"a\\nb", "a\nb", "a\nb"},
    {"a\\nb", "a\rb", "a\rb"},
    {"\\q", "say 'hi' or \"ho\"", "'hi'"},
    {"\\q", "say \"ho\"", "\"ho\""},
    {"\\w", "12 word 34", "word"},
    {"\\z", "ab 2047 cd", "2047"},
};

class Constructs : public ::testing::TestWithParam<Case> {};

TEST_P(Constructs, FindTheLeftmostOccurrence) {
    const Case& c = GetParam();
    CAtlRegExp expression;
    ASSERT_EQ(expression.Parse(c.pattern), REPARSE_ERROR_OK) << name(c);
    CAtlREMatchContext context;
    const bool matched = expression.Match(c.text, &context);
    ASSERT_EQ(matched, c.found.has_value()) << name(c);
    if (matched) {
        EXPECT_EQ(context.Match(), *c.found) << name(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialect, Constructs, ::testing::ValuesIn(constructs));

TEST(RegExp, CurlyBracketsCaptureInOrder) {
    CAtlRegExp expression;
    ASSERT_EQ(expression.Parse("{\\c+}-{\\c+}{\\d+}(x)?{y}?"), REPARSE_ERROR_OK);
    CAtlREMatchContext context;
    ASSERT_TRUE(expression.Match("model KV-RP42 end", &context));
    ASSERT_EQ(context.GroupCount(), 4u);
    EXPECT_EQ(context.Group(0), "KV");
    EXPECT_EQ(context.Group(1), "RP");
    EXPECT_EQ(context.Group(2), "42");
    EXPECT_EQ(context.Group(3).data(), nullptr); // took no part
}

// The model pattern the legacy validator registers.
TEST(RegExp, TheLegacyValidatorsModelPattern) {
    CAtlRegExp expression;
    ASSERT_EQ(expression.Parse("\\bKV-RP\\d+"), REPARSE_ERROR_OK);
    const std::pair<const char*, bool> texts[] = {
        {"Varno KV-RP30 copier", true}, // after a blank
        {"Varno\tKV-RP7", true},        // after a tab
        {"KV-RP30 copier", false},      // at the start: nothing before it
        {"VarnoKV-RP30", false},        // right after a letter
        {"Varno kv-rp30", false},       // lower case
        {"Varno KV-RP copier", false},  // no digits
        {"Varno KV-RP30X", true},
    };
    for (const auto& [text, matches] : texts)
        EXPECT_EQ(expression.Match(text), matches) << text;
}

TEST(RegExp, PatternsThatDoNotCompileMatchNothing) {
    const std::pair<const char*, REParseError> broken[] = {
        {"(KV-RP", REPARSE_ERROR_PAREN_EXPECTED}, {"{KV", REPARSE_ERROR_BRACE_EXPECTED},
        {"[0-9", REPARSE_ERROR_BRACKET_EXPECTED}, {"KV)", REPARSE_ERROR_UNEXPECTED},
        {"KV}", REPARSE_ERROR_UNEXPECTED},        {"KV\\", REPARSE_ERROR_UNEXPECTED},
        {"[]", REPARSE_ERROR_EMPTY_RANGE},        {"[^]", REPARSE_ERROR_EMPTY_RANGE},
        {"[z-a]", REPARSE_ERROR_INVALID_RANGE},   {"*KV", REPARSE_ERROR_EMPTY_REPEATOP},
        {"KV|+", REPARSE_ERROR_EMPTY_REPEATOP},   {"KV**", REPARSE_ERROR_EMPTY_REPEATOP},
        {"KV!", REPARSE_ERROR_EMPTY_REPEATOP},
    };
    for (const auto& [pattern, error] : broken) {
        CAtlRegExp expression;
        EXPECT_EQ(expression.Parse(pattern), error) << pattern;
        EXPECT_FALSE(expression.Match("KV-RP30 (KV {KV")) << pattern;
    }
    // A failed pattern leaves nothing of the one before it.
    CAtlRegExp expression;
    ASSERT_EQ(expression.Parse("KV"), REPARSE_ERROR_OK);
    ASSERT_TRUE(expression.Match("KV"));
    EXPECT_EQ(expression.Parse("(KV"), REPARSE_ERROR_PAREN_EXPECTED);
    EXPECT_FALSE(expression.Match("KV"));
}

// Time linear in the text: a pattern that makes a backtracking matcher explode, over a long text.
TEST(RegExp, LongTextsAndNestedRepetitionsEndQuickly) {
    CAtlRegExp expression;
    ASSERT_EQ(expression.Parse("(a*)*b"), REPARSE_ERROR_OK);
    const std::string text(20000, 'a');
    EXPECT_FALSE(expression.Match(text));
    EXPECT_TRUE(expression.Match(text + "b"));
}

} // namespace
