// CAtlRegExp: regular expressions in the dialect of ATL's expression class, as the validators' patterns are
// written. A pattern is searched for anywhere in the text, letters compare case-sensitively, and besides the
// usual constructs ("^", "$", ".", classes, "*", "+", "?", their lazy forms with a further "?", round
// brackets, "|") it knows curly brackets (a group that is also captured), "!" (the following item must not
// match here; it takes no text) and the abbreviations "\a" (letter or digit), "\b" (a blank or a tab, not a
// word boundary), "\c" (letter), "\d" (digit), "\h" (hexadecimal digit), "\n" (line break), "\q" (a text in
// double or single quotes), "\w" (a run of letters) and "\z" (a run of digits). A backslash before any other
// character stands for that character.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

enum REParseError {
    REPARSE_ERROR_OK = 0,
    REPARSE_ERROR_BRACE_EXPECTED,   // a "{" without its "}"
    REPARSE_ERROR_PAREN_EXPECTED,   // a "(" without its ")"
    REPARSE_ERROR_BRACKET_EXPECTED, // a "[" without its "]"
    REPARSE_ERROR_UNEXPECTED,       // a ")" or "}" without its opening bracket, a "\" at the end
    REPARSE_ERROR_EMPTY_RANGE,      // "[]" or "[^]"
    REPARSE_ERROR_INVALID_RANGE,    // a range whose end comes before its start ("[z-a]")
    REPARSE_ERROR_EMPTY_REPEATOP,   // a "*", "+" or "?" with nothing to repeat
};

// The span of a successful match and of each captured group, in the order of their "{".
class CAtlREMatchContext {
public:
    std::string_view Match() const { return match_; }
    std::size_t GroupCount() const { return groups_.size(); }
    // Empty (and null) for a group that took no part in the match.
    std::string_view Group(std::size_t index) const { return groups_.at(index); }

private:
    friend class CAtlRegExp;
    std::string_view match_;
    std::vector<std::string_view> groups_;
};

class CAtlRegExp {
public:
    CAtlRegExp();
    ~CAtlRegExp();
    CAtlRegExp(CAtlRegExp&&) noexcept;
    CAtlRegExp& operator=(CAtlRegExp&&) noexcept;

    // Compiles the pattern; on an error the expression matches nothing until a pattern compiles.
    REParseError Parse(std::string_view pattern);
    // Whether the pattern occurs in the text; the context receives the leftmost occurrence.
    bool Match(std::string_view text, CAtlREMatchContext* context = nullptr) const;

    struct Program; // the compiled pattern

private:
    std::unique_ptr<Program> program_;
};
