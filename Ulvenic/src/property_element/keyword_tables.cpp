/*
 * Translates between the words in property attributes and their numbers. Each table is a fixed
 * list of pairs plus a fallback number, and both lookups walk it backwards, so the last pair
 * decides when a word or number is repeated. The options word builds on this by looking up three
 * attributes in one table and combining their bits.
 */
#include "property_element/keyword_tables.h"

#include <algorithm>

#include "XBSDKLib.h"
#include "framework/attributes.h"

namespace ulvenic {
namespace {

// Order matters: 0 and 8 occur more than once and Text takes the last match, so 0 becomes "FALSE"
// and 8 becomes "TRUE", while every spelling listed can still be read.
constexpr Keyword optionPairs[] = {{"REQUIRED", 0},   {"OPTIONAL", 1}, {"WRITEONLY", 32}, {"READONLY", 64},
                                   {"READWRITE", 96}, {"LINKED", 128}, {"true", 8},       {"false", 0},
                                   {"TRUE", 8},       {"FALSE", 0}};

constexpr Keyword statusPairs[] = {{"OK", qvrPropStatus_OK},
                                   {"NOTSUPPORTED", qvrPropStatus_NOTSUPPORTED},
                                   {"BADVALUE", qvrPropStatus_BADVALUE},
                                   {"BADOPTION", qvrPropStatus_BADOPTION},
                                   {"NOSET", qvrPropStatus_NOTSET},
                                   {"CONFLICTING", qvrPropStatus_CONFLICTING},
                                   {"STALE", qvrPropStatus_STALE}};

constexpr Keyword typePairs[] = {
    {"STRING", qvrPropType_String},       {"DECIMAL", qvrPropType_Decimal}, {"INTEGER", qvrPropType_Integer},
    {"BOOLEAN", qvrPropType_Boolean},     {"DATE", qvrPropType_Date},       {"TIME", qvrPropType_Time},
    {"DATETIME", qvrPropType_DateTime},   {"CHAR", qvrPropType_Char},       {"IP", qvrPropType_IP},
    {"HEXBINARY", qvrPropType_HexBinary}, {"OBJECT", qvrPropType_Object}};

} // namespace

// A table keeps only a span over its pairs, so the arrays must have static storage duration.
const KeywordTable PropertyOptionKeywords{optionPairs, 0};
const KeywordTable PropertyStatusKeywords{statusPairs, qvrPropStatus_NOTSUPPORTED};
const KeywordTable PropertyTypeKeywords{typePairs, qvrPropType_String};

LONG KeywordTable::Number(std::string_view text) const {
    const auto found =
        std::find_if(pairs_.rbegin(), pairs_.rend(), [&](const Keyword& pair) { return pair.text == text; });
    return found == pairs_.rend() ? unmatched_ : found->number;
}

std::string_view KeywordTable::Text(LONG number) const {
    const auto found = std::find_if(pairs_.rbegin(), pairs_.rend(),
                                    [&](const Keyword& pair) { return pair.number == number; });
    return found == pairs_.rend() ? std::string_view() : found->text;
}

// An attribute whose text is not in the table adds nothing. With option "OPTIONAL", persist "true"
// and access "READWRITE" the word is 1 | 8 | 96 = 105.
LONG PropertyOptionsWord(IXMLDOMNode* element) {
    LONG word = 0;
    for (const char* attribute : {"option", "persist", "access"})
        word |= PropertyOptionKeywords.Number(QVR::GetAttributeValue(element, attribute));
    return word;
}

} // namespace ulvenic
