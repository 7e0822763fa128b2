/*
 * Converts between the text of a property and a typed VARIANT, one switch for each direction, with
 * helpers for the types that need parsing. Text that does not fit its type gives an empty variant
 * when read, except for numbers, which fall back to 0. A value that does not convert gives no text
 * when written.
 */
#include "property_element/typed_text.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <string>

#include "com/comsafearray.h"
#include "com/date.h"
#include "property_element/property_text.h"

namespace ulvenic {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading decimal number of the text, as the C library reads it in the "C" locale; 0 without one.
double LeadingDouble(const std::string& text) {
    // The locale is created once, on the first call, and kept for later ones. With it the decimal
    // separator is "." whatever locale the process has set.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, c);
}

// The leading signed decimal integer of the text, held to 32 bits; 0 without one.
LONG LeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    // One sign at most is taken; a second one is no digit, so "+-5" gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    // The limit is applied at every digit, so the next multiplication by ten cannot overflow 64
    // bits however long the text is. It is one above INT_MAX because the smallest negative number
    // has that magnitude.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), std::int64_t(INT_MAX) + 1);
    // For "99999999999" the magnitude stops at 2147483648, which gives 2147483647; with a minus
    // sign the result is -2147483648.
    const std::int64_t value = negative ? -magnitude : std::min<std::int64_t>(magnitude, INT_MAX);
    return static_cast<LONG>(value);
}

// The two kinds differ in result type and in how they treat empty text: a default reads it as
// false, a value stays empty. Only the listed spellings count, so "tRUE" gives an empty variant
// for both.
CComVariant BooleanOf(std::u16string_view text, TextKind kind) {
    CComVariant value;
    const bool isTrue = text == u"true" || text == u"TRUE" || text == u"True" || text == u"1";
    const bool isFalse = text == u"false" || text == u"FALSE" || text == u"False" || text == u"0";
    if (kind == TextKind::Default) {
        if (isTrue || isFalse || text.empty())
            value = CComVariant(isTrue);
    } else if (isTrue || isFalse) {
        value = CComVariant(static_cast<SHORT>(isTrue ? -1 : 0));
    }
    return value;
}

// The first character; a pair of surrogates is one.
CComVariant FirstCharacter(std::u16string_view text) {
    std::size_t length = text.empty() ? 0 : 1;
    // A high surrogate followed by a low one is kept whole, so the result never holds half of a
    // valid pair. A lone surrogate counts as one character.
    if (text.size() > 1 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
        length = 2;
    return CComVariant(CComBSTR(text.substr(0, length)));
}

// The bytes of a text of hex pairs; empty for any other text.
CComVariant BytesOf(const std::string& text) {
    CComVariant value;
    // Each byte takes two digits, so an odd length cannot fit.
    if (text.size() % 2 != 0)
        return value;
    CComSafeArray<BYTE> bytes(static_cast<ULONG>(text.size() / 2));
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const char* pair = text.data() + i;
        BYTE byte = 0;
        const auto [end, error] = std::from_chars(pair, pair + 2, byte, 16);
        // Checking the end matters: for "4g" from_chars succeeds with 4 but stops after one
        // character, and the text must be refused.
        if (error != std::errc() || end != pair + 2)
            return value;
        bytes[static_cast<LONG>(i / 2)] = byte;
    }
    // The variant gets its type only after every pair has been read, so a bad pair returns it
    // empty. Detach hands the array over, so that the variant frees it and the local wrapper does
    // not.
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = bytes.Detach();
    return value;
}

std::optional<CComBSTR> HexTextOf(const VARIANT& value) {
    const VARTYPE element = value.vt & VT_TYPEMASK;
    // The array is read in place as bytes, which is why only one-byte element types pass and
    // arrays held by reference are refused.
    if ((value.vt & VT_ARRAY) == 0 || (value.vt & VT_BYREF) != 0 || (element != VT_UI1 && element != VT_I1) ||
        !value.parray)
        return std::nullopt;
    void* data = nullptr;
    // The array stays locked while data is in use and needs the matching unaccess call below.
    if (FAILED(SafeArrayAccessData(value.parray, &data)))
        return std::nullopt;
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    const auto* bytes = static_cast<const BYTE*>(data);
    for (ULONG i = 0; i < value.parray->rgsabound[0].cElements; ++i) {
        // The high half of the byte comes first: 0x3F gives digits[3] and digits[15], "3F".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    SafeArrayUnaccessData(value.parray);
    return CComBSTR(std::u16string_view(text));
}

// The value converted to vt; nothing when it does not convert.
std::optional<CComVariant> Converted(const VARIANT& value, VARTYPE vt) {
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, vt)))
        return std::nullopt;
    return converted;
}

} // namespace

CComVariant ValueOfText(QvrPropType type, const CComBSTR& text, TextKind kind) {
    switch (type) {
    case qvrPropType_String:
    case qvrPropType_IP:
        // The text is passed on as it stands, so a value in stored form is still in stored form
        // afterwards.
        return CComVariant(text);
    case qvrPropType_Decimal:
        return CComVariant(LeadingDouble(text.utf8()));
    case qvrPropType_Integer:
        return CComVariant(static_cast<int>(LeadingInteger(text.utf8())));
    case qvrPropType_Boolean:
        return BooleanOf(text.view(), kind);
    case qvrPropType_Char:
        // The stored form is undone before the cut, as one character may be stored as several. The
        // view points into a temporary that lives until the return expression ends, by which time
        // FirstCharacter has made its own string.
        return FirstCharacter(kind == TextKind::Value ? UnescapePropertyText(text).view() : text.view());
    case qvrPropType_Date: {
        CComVariant value;
        if (const auto date = tessaly::com::parseDate(text.utf8())) {
            value.vt = VT_DATE;
            value.date = *date;
        }
        return value;
    }
    case qvrPropType_HexBinary:
        return BytesOf(text.utf8());
    default:
        return CComVariant();
    }
}

std::optional<CComBSTR> TextOfValue(QvrPropType type, const VARIANT& value) {
    switch (type) {
    case qvrPropType_String:
    case qvrPropType_Char:
    case qvrPropType_IP:
    case qvrPropType_Decimal: {
        // DECIMAL takes two steps: the conversion to VT_DECIMAL refuses what is not a number or is
        // out of range, and its result is then turned into a string.
        auto converted = Converted(value, type == qvrPropType_Decimal ? VT_DECIMAL : VT_BSTR);
        if (converted && type == qvrPropType_Decimal)
            converted = Converted(*converted, VT_BSTR);
        if (!converted)
            return std::nullopt;
        return CComBSTR(tessaly::com::view(converted->bstrVal));
    }
    case qvrPropType_Integer: {
        // Converting to VT_I4 first refuses numbers outside 32 bits, so they are not stored cut
        // short.
        const auto converted = Converted(value, VT_I4);
        if (!converted)
            return std::nullopt;
        return CComBSTR(std::string_view(std::to_string(converted->lVal)));
    }
    case qvrPropType_Boolean: {
        const auto converted = Converted(value, VT_BOOL);
        if (!converted)
            return std::nullopt;
        // Anything but VARIANT_FALSE counts as true, not only -1.
        return CComBSTR(converted->boolVal == VARIANT_FALSE ? u"false" : u"true");
    }
    case qvrPropType_Date: {
        const auto converted = Converted(value, VT_DATE);
        const std::string text = converted ? tessaly::com::formatDate(converted->date) : std::string();
        // A value that is no date and a date that formatDate gives no text for are both refused
        // here.
        if (text.empty())
            return std::nullopt;
        return CComBSTR(std::string_view(text));
    }
    case qvrPropType_HexBinary:
        return HexTextOf(value);
    default:
        return std::nullopt;
    }
}

} // namespace ulvenic
