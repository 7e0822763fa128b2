// The keyword tables of property elements: each turns an attribute's text into its number and back, searching
// its pairs from the last to the first with an exact, case-sensitive comparison.
#pragma once

#include <span>
#include <string_view>

#include "XmlDom.h"
#include "com/types.h"

namespace ulvenic {

struct Keyword {
    std::string_view text;
    LONG number;
};

class KeywordTable {
public:
    constexpr KeywordTable(std::span<const Keyword> pairs, LONG unmatched)
        : pairs_(pairs), unmatched_(unmatched) {}

    // The number of the last pair whose keyword is text; the table's unmatched number for any other text.
    LONG Number(std::string_view text) const;
    // The keyword of the last pair whose number is number; empty text for any other number.
    std::string_view Text(LONG number) const;

private:
    std::span<const Keyword> pairs_;
    LONG unmatched_;
};

// option, persist and access: "REQUIRED", "OPTIONAL", "WRITEONLY", "READONLY", "READWRITE", "LINKED" and the
// Boolean words; other text is 0.
extern const KeywordTable PropertyOptionKeywords;
// status: "OK" to "STALE", with "NOSET" for qvrPropStatus_NOTSET; other text is qvrPropStatus_NOTSUPPORTED.
extern const KeywordTable PropertyStatusKeywords;
// type: "STRING" to "OBJECT" in upper case; other text is qvrPropType_String.
extern const KeywordTable PropertyTypeKeywords;

// The options word of a property element: the option numbers of its option, persist and access attributes
// ORed together.
LONG PropertyOptionsWord(IXMLDOMNode* element);

} // namespace ulvenic
