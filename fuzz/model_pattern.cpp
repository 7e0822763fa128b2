// Fuzz target: a validator's model pattern and the system description a copier answers with, the bytes
// before the first NUL byte as the pattern (at most the 2046 characters a pattern may have), the rest as the
// description. A pattern compiles or is refused with one of the parser's codes; a refused one matches
// nothing. A match, and every group that took part in it, lies within the description, and a match is the
// same whether or not its context is asked for. The description written as a pattern of its own characters
// matches it whole, from its start.
#include <algorithm>
#include <string>
#include <string_view>

#include "com/atlrx.h"
#include "support/target.h"

namespace {

constexpr std::size_t kLongestPattern = 2046;

bool Within(std::string_view part, std::string_view text) {
    return part.data() == nullptr ||
           (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// A pattern that stands for the text itself: every character that could mean more than itself escaped.
std::string Literal(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("abcdhnqwz").find(c) == std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\0');
    const std::string_view pattern = input.substr(0, std::min(end, kLongestPattern));
    const std::string_view description =
        end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    CAtlRegExp expression;
    const REParseError parsed = expression.Parse(pattern);
    FUZZ_CHECK(parsed >= REPARSE_ERROR_OK && parsed <= REPARSE_ERROR_EMPTY_REPEATOP, "an unknown parse code");
    CAtlREMatchContext context;
    const bool matched = expression.Match(description, &context);
    FUZZ_CHECK(parsed == REPARSE_ERROR_OK || !matched, "a refused pattern matched");
    FUZZ_CHECK(expression.Match(description) == matched, "a match that depends on its context");
    if (matched) {
        FUZZ_CHECK(Within(context.Match(), description), "a match outside the description");
        for (std::size_t i = 0; i < context.GroupCount(); ++i)
            FUZZ_CHECK(Within(context.Group(i), description), "a group outside the description");
    }

    if (description.size() <= kLongestPattern / 2) {
        CAtlRegExp literal;
        FUZZ_CHECK(literal.Parse(Literal(description)) == REPARSE_ERROR_OK, "an escaped text refused");
        CAtlREMatchContext whole;
        FUZZ_CHECK(literal.Match(description, &whole) && whole.Match().data() == description.data() &&
                       whole.Match().size() == description.size(),
                   "the escaped description does not match it whole");
    }
    return 0;
}
