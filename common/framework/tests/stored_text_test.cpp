// The stored form of account names, passwords and property texts.
#include <gtest/gtest.h>

#include "framework/stored_text.h"

namespace {

// Each row is checked in both directions, which works only if the percent sign itself is escaped:
// "%41" is stored as "%2541" and reads back as "%41", not as "A".
TEST(StoredText, EncodesAndDecodesBothWays) {
    const struct {
        const char* text;
        const char* stored;
    } rows[] = {
        {"", ""},
        {"plain-Name_1.~", "plain-Name_1.~"},
        {"x%'y", "x%25%27y"},
        {"%41", "%2541"},
        {"50%", "50%25"},
        {"a b/c?#&=+", "a%20b%2Fc%3F%23%26%3D%2B"},
        {"B\xC3\xBCro", "B%C3%BCro"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(QVR::EncodeStoredText(row.text), row.stored) << row.text;
        EXPECT_EQ(QVR::DecodeStoredText(row.stored), row.text) << row.stored;
    }
}

TEST(StoredText, DecodingLeavesBrokenEscapesAsTheyStand) {
    EXPECT_EQ(QVR::DecodeStoredText("%"), "%");
    EXPECT_EQ(QVR::DecodeStoredText("%4"), "%4");
    // The plus sign comes back unchanged because a blank is stored as %20, never as a plus.
    EXPECT_EQ(QVR::DecodeStoredText("%zz+"), "%zz+");
}

} // namespace
