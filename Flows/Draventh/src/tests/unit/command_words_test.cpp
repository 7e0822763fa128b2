// The launch step's command line as words, and its placeholders filled inside their words.
#include "steps/command_words.h"

#include <gtest/gtest.h>

namespace draventh {
namespace {

using Words = std::vector<std::string>;

TEST(CommandWords, BlanksSeparateAndQuotesKeepTogether) {
    // Quotes group but are not kept, and parts that touch join: 'it' and 's' give its. Within one
    // kind of quote the other is plain text. An empty pair still makes a word, and an unclosed
    // quote runs to the line's end. Shell signs mean nothing here, so the last line is split at
    // its blanks alone.
    const std::pair<std::string, Words> cases[] = {
        {"", {}},
        {"   ", {}},
        {"<image>", {"<image>"}},
        {"-a <image> -b", {"-a", "<image>", "-b"}},
        {"  -a\t\t<image>\n-b  ", {"-a", "<image>", "-b"}},
        {R"(-o "<image>" --title "My scan")", {"-o", "<image>", "--title", "My scan"}},
        {R"(--file="<image>")", {"--file=<image>"}},
        {R"('it''s' "say ""hi""")", {"its", "say hi"}},
        {R"("a 'b' c" 'd "e"')", {"a 'b' c", "d \"e\""}},
        {R"("" x)", {"", "x"}},
        {R"(unterminated "a b)", {"unterminated", "a b"}},
        {"$(rm -rf x); `y` | z > w", {"$(rm", "-rf", "x);", "`y`", "|", "z", ">", "w"}},
    };
    for (const auto& [line, words] : cases)
        EXPECT_EQ(SplitCommandWords(line), words) << line;
}

TEST(CommandWords, PlaceholdersAreFilledInsideTheirWordsOnce) {
    // The value holds a blank, quotes and another placeholder, so a fill that split, unquoted or
    // searched it again would show.
    const std::string path = "/scans/a <text> \"q\".pdf";
    EXPECT_EQ(FillPlaceholders("--in=<image>,<image>", {{"<image>", path}}), "--in=" + path + "," + path);
    EXPECT_EQ(FillPlaceholders("<text>", {{"<image>", path}}), "<text>")
        << "another type's placeholder stays";
    // The value is not searched again: its own "<text>" stays as it is.
    EXPECT_EQ(FillPlaceholders("<image>|<text>", {{"<image>", path}, {"<text>", "/other.txt"}}),
              path + "|/other.txt");
    // A placeholder without its closing bracket is ordinary text.
    EXPECT_EQ(FillPlaceholders("<imag", {{"<image>", path}}), "<imag");
    EXPECT_EQ(FillPlaceholders("", {{"<image>", path}}), "");
}

} // namespace
} // namespace draventh
