/*
 * Writes a text as an XPath 1.0 expression whose value is that text. Literals there have no
 * escapes, so the quoting mark is one the text does not hold, and a text with both marks becomes a
 * concat() of pieces. Both overloads share one template for char and char16_t.
 */
#include "xml/xpath_literal.h"

namespace tessaly::xml {

namespace {

// Empty text gives '' and it's gives "it's".
template <typename Char>
std::basic_string<Char> quote(std::basic_string_view<Char> text) {
    constexpr Char apostrophe = '\'';
    constexpr Char quotation = '"';
    const auto wrap = [](std::basic_string_view<Char> part, Char mark) {
        std::basic_string<Char> out;
        out.reserve(part.size() + 2);
        out.push_back(mark);
        out.append(part);
        out.push_back(mark);
        return out;
    };
    if (text.find(apostrophe) == text.npos) {
        return wrap(text, apostrophe);
    }
    if (text.find(quotation) == text.npos) {
        return wrap(text, quotation);
    }
    // Both kinds: apostrophe-free runs in apostrophes, each apostrophe in quotation marks.
    std::basic_string<Char> out;
    // Widened one character at a time, so the same ASCII text serves both character types.
    for (const char c : std::string_view("concat(")) {
        out.push_back(static_cast<Char>(c));
    }
    std::size_t start = 0;
    bool first = true;
    const auto append = [&](std::basic_string<Char> piece) {
        if (!first) {
            out.push_back(',');
            out.push_back(' ');
        }
        out.append(piece);
        first = false;
    };
    // a'b"c becomes concat('a', "'", 'b"c'). There are at least two pieces, as concat() requires:
    // one for an apostrophe and one for the run that holds the quotation mark.
    while (start <= text.size()) {
        const std::size_t mark = text.find(apostrophe, start);
        const std::size_t end = mark == text.npos ? text.size() : mark;
        // Nothing is written for an empty run, as before a leading apostrophe, between two
        // adjacent ones or after a trailing one.
        if (end > start) {
            append(wrap(text.substr(start, end - start), apostrophe));
        }
        if (mark == text.npos) {
            break;
        }
        append(wrap(text.substr(mark, 1), quotation));
        start = mark + 1;
    }
    out.push_back(')');
    return out;
}

} // namespace

std::string quoteXPathLiteral(std::string_view text) {
    return quote(text);
}

std::u16string quoteXPathLiteral(std::u16string_view text) {
    return quote(text);
}

} // namespace tessaly::xml
