// The scan directory instruction as the profile store writes it and the FTP engine reads it.
#include <string>

#include <gtest/gtest.h>

#include "framework/scan_directory.h"

namespace {

// The prefix, two characters and the token part, padded with "A" to the given length.
std::string WithTokenText(std::size_t length) {
    // The literal is the 14 characters of the prefix and 6 of token part, so a length of 499 adds
    // 493 letters after "h=". A length below 6 would cut the tokens instead of padding them.
    std::string text = "uri:scan/qvr@@f=1@h=";
    text.resize(QVR::scanDirectoryPrefixLength + length, 'A');
    return text;
}

// The three expectations are independent: a text that is no instruction can still yield tokens, as
// "uri:scan/qvr@@f=1" does.
struct Row {
    std::string text;
    bool instruction;
    std::string flowToken; // FindDirectoryToken("f", text)
    std::string hostToken; // FindDirectoryToken("h", text)
};

TEST(ScanDirectory, FollowsTheGrammar) {
    // Letter case is free when no tokens follow, but with tokens the prefix must be lower case and
    // both f and h must be present, in either order. In the long rows 18 is where "h=" starts: 14
    // for the prefix plus 4 for "f=1@".
    const Row rows[] = {
        {"uri:scan/qvr@@f=@h=", true, "f=", "h="},
        {"uri:scan/qvr@@f=3@h=0A0B", true, "f=3", "h=0A0B"},
        {"URI:SCAN/QVR", true, "", ""},
        {"uri:scan/qvr", true, "", ""},
        {"Uri:Scan/Qvr@@", true, "", ""},
        {"URI:SCAN/QVR@@f=1@h=2", false, "f=1", "h=2"},
        {"uri:scan/qvr@@f=1", false, "f=1", ""},
        {"uri:scan/qvr@@h=2", false, "", "h=2"},
        {"uri:scan/qvr@@h=2@f=1", true, "f=1", "h=2"},
        {"uri:scan/qvr@@@f=1@@h=2@", true, "f=1", "h=2"},
        {"uri:scan/qvr@@@@@f=12@@@h=AB@@", true, "f=12", "h=AB"},
        {"uri:scan/qvr@@@@@", false, "", ""},
        {"xuri:scan/qvr@@f=1@h=2", false, "f=1", "h=2"},
        {"uri:scan/qvrXYf=12@h=AB", true, "f=12", "h=AB"},
        {"uri:scan/qvr##f=12@h=AB", true, "f=12", "h=AB"},
        {"uri:scan/qvr@@flow=3@h=AA", true, "flow=3", "h=AA"},
        {"uri:scan/qvr@@x=1@f=2@y@h=3", true, "f=2", "h=3"},
        {"uri:scan/qvr@@x=1@y=2", false, "", ""},
        {"uri:scan/qvr@@F=1@H=2", false, "", ""},
        {"uri:scan/qvr@@h=f@f=2", true, "f=2", "h=f"},
        {"uri:scan/qv", false, "", ""},
        {"", false, "", ""},
        {WithTokenText(499), true, "f=1", WithTokenText(499).substr(18)},
        {WithTokenText(500), false, "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QVR::IsScanDirectory(row.text), row.instruction) << row.text;
        EXPECT_EQ(QVR::FindDirectoryToken("f", row.text), row.flowToken) << row.text;
        EXPECT_EQ(QVR::FindDirectoryToken("h", row.text), row.hostToken) << row.text;
    }
}

TEST(ScanDirectory, TheTokenPartStartsAfterFourteenCharacters) {
    // The prefix is cut by length alone, so "XY" in place of "@@" makes no difference. A text
    // shorter than the prefix gives an empty part.
    EXPECT_EQ(QVR::StripDirectoryPrefix("uri:scan/qvr@@f=1@h=2"), "f=1@h=2");
    EXPECT_EQ(QVR::StripDirectoryPrefix("uri:scan/qvrXYf=1"), "f=1");
    EXPECT_EQ(QVR::StripDirectoryPrefix("uri:scan/qvr@@"), "");
    EXPECT_EQ(QVR::StripDirectoryPrefix("short"), "");
}

TEST(ScanDirectory, TokensAreViewsIntoTheText) {
    const std::string text = "uri:scan/qvr@@@f=1@@h=2@";
    const auto tokens = QVR::DirectoryTokens(text);
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 2u);
    // Index 14 holds an extra "@", so the first token starts at 15. It ends at 17, two separators
    // follow, and the second starts at 20. Being views, the tokens are valid only while text
    // lives.
    EXPECT_EQ(tokens->at(0).data() - text.data(), 15);
    EXPECT_EQ(tokens->at(1).data() - text.data(), 20);
    EXPECT_FALSE(QVR::DirectoryTokens(WithTokenText(500)));
    EXPECT_TRUE(QVR::DirectoryTokens(WithTokenText(499)));
}

TEST(ScanDirectory, AKeyMatchesTheFirstBytesOfAToken) {
    // The first token that begins with the key wins: "h=" passes over "hx=2", while the shorter
    // "h" stops at it.
    EXPECT_EQ(QVR::FindDirectoryToken("h=", "uri:scan/qvr@@f=1@hx=2@h=3"), "h=3");
    EXPECT_EQ(QVR::FindDirectoryToken("h", "uri:scan/qvr@@f=1@hx=2@h=3"), "hx=2");
    EXPECT_EQ(QVR::FindDirectoryToken("flow", "uri:scan/qvr@@f=1@flow=2"), "flow=2");
}

} // namespace
