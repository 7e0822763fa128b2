/*
 * Fixes the exact output of urlEscapeSegment and urlUnescape, since escaped text is also stored.
 * The two are not inverses by themselves: a percent sign passes through escaping unchanged, so
 * callers double it first, as the last test does.
 */
#include <gtest/gtest.h>

#include "os/url_escape.h"

namespace tessaly::os {
namespace {

// Text is escaped byte by byte, so the two UTF-8 bytes of "ü" become %C3%BC. A space becomes %20,
// not "+".
TEST(UrlEscape, OneFixedSetOfCharacters) {
    const struct {
        std::string_view text, escaped;
    } cases[] = {
        {"a:b/c=d", "a%3Ab%2Fc%3Dd"},
        {"a+b", "a%2Bb"},
        {"a b", "a%20b"},
        {"50%", "50%"},
        {"50%25", "50%25"},
        {"it's", "it%27s"},
        {"#?&;@!*()\"<>\\", "%23%3F%26%3B%40%21%2A%28%29%22%3C%3E%5C"},
        {"Grüße", "Gr%C3%BC%C3%9Fe"},
        {"Az09-._~", "Az09-._~"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlEscapeSegment(c.text), c.escaped) << c.text;
}

// One pass from left to right: in "%%41" the first sign starts no escape and stays, and "%2541"
// stops at "%41".
TEST(UrlEscape, UnescapeLeavesWhatIsNoEscape) {
    const struct {
        std::string_view text, plain;
    } cases[] = {
        {"%41%62", "Ab"}, {"%c3%bc", "ü"},  {"a+b", "a+b"}, {"%zz", "%zz"},
        {"%4", "%4"},     {"100%", "100%"}, {"%%41", "%A"}, {"%2541", "%41"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlUnescape(c.text), c.plain) << c.text;
}

// The stored form of names and passwords: "%" doubled first, then escaped; unescaping gives the text back.
TEST(UrlEscape, StoredFormRoundTrips) {
    for (const std::string_view text :
         {"100% sure", "O'Brien", "a/b?c#d", "user@host:21", "Grüße %41", "%%"}) {
        std::string doubled;
        for (const char c : text)
            doubled += c == '%' ? std::string("%25") : std::string(1, c);
        EXPECT_EQ(urlUnescape(urlEscapeSegment(doubled)), text);
    }
}

} // namespace
} // namespace tessaly::os
