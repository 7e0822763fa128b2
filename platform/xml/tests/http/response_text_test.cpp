// The text of a reply body.
#include <gtest/gtest.h>

#include "response_text.h"

namespace {

using tessaly::xml::http::responseText;

TEST(XmlHttpResponseText, ByteOrderMarkThenCharsetThenUtf8) {
    struct Case {
        std::string body;
        std::optional<std::string> contentType;
        std::string text;
    };
    // A byte order mark wins over the charset, and a missing or unknown charset falls back to
    // UTF-8. A lone E9 is not valid UTF-8, so it comes out as U+FFFD, the bytes EF BF BD. The
    // UTF-16 bodies pass their length, 6, because they hold zero bytes that would otherwise end
    // the string early.
    const Case cases[] = {
        {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
        {"\xEF\xBB\xBF"
         "ok",
         "text/html; charset=ISO-8859-1", "ok"},
        {std::string("\xFF\xFEo\0k\0", 6), std::nullopt, "ok"},
        {std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=utf-8", "ok"},
        {"caf\xE9", "text/plain; charset=\"iso-8859-1\"", "caf\xC3\xA9"},
        {"\x93\xFA", "text/html;charset=Shift_JIS", "\xE6\x97\xA5"},
        {"caf\xE9", "text/plain; charset=no-such-charset", "caf\xEF\xBF\xBD"},
        {"caf\xE9", "text/plain", "caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType.value_or("no content type"));
        EXPECT_EQ(responseText(c.body, c.contentType), c.text);
    }
}

} // namespace
