/*
 * Feeds ResolveFtpPath pairs of current folder and client argument, and checks the joined,
 * normalised path or the refusal.
 */
#include <gtest/gtest.h>

#include "ftp/ftp_path.h"

using tessaly::ftp::ResolveFtpPath;

TEST(ResolveFtpPath, ResolvesWithinTheFtpNameSpace) {
    // Climbing past the root is refused, not clamped: from /a, ".." gives "/", but "../.." gives
    // no value. Control characters are refused as well.
    struct Case {
        const char* current;
        const char* argument;
        const char* expected; // nullptr: refused
    } cases[] = {
        {"/", "", "/"},
        {"/", "in", "/in"},
        {"/in", "scan.tif", "/in/scan.tif"},
        {"/in", "/out", "/out"},
        {"/", "a/../b", "/b"},
        {"/", "\\a\\\\b\\", "/a/b"},
        {"/", "a//b/", "/a/b"},
        {"/a", "./b/.", "/a/b"},
        {"/a", "..", "/"},
        {"/", ".hidden", "/.hidden"},
        {"/", "uri:scan/qvr@@f=1@h=AB", "/uri:scan/qvr@@f=1@h=AB"},
        {"/", "..", nullptr},
        {"/a", "../..", nullptr},
        {"/", "../etc/passwd", nullptr},
        {"/", "a\nb", nullptr},
        {"/", "a\x7f", nullptr},
    };
    for (const auto& c : cases) {
        auto r = ResolveFtpPath(c.current, c.argument);
        if (c.expected == nullptr)
            EXPECT_FALSE(r.has_value()) << c.current << " + " << c.argument;
        else
            EXPECT_EQ(r.value_or("<refused>"), c.expected) << c.current << " + " << c.argument;
    }
}

// The explicit length of 3 keeps the bytes after the NUL; a view made from the literal alone would
// end at "a" and resolve normally.
TEST(ResolveFtpPath, RefusesAnEmbeddedNul) {
    EXPECT_FALSE(ResolveFtpPath("/", std::string_view("a\0b", 3)).has_value());
}
