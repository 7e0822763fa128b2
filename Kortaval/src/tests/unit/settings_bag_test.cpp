// The conversions of the flow handler's settings bag between setting values and their texts.
#include "handler/settings_bag.h"

#include <gtest/gtest.h>

#include "com/comvariant.h"

namespace kortaval {
namespace {

// Tables of cases check how the settings bag turns texts into values and values into texts, and a
// last test checks its rules for keys. Reading goes by the type the caller has set in the VARIANT,
// writing by the type of the value given. Unsigned 32-bit numbers pass through signed text:
// 4294967295 is written as "-1", and "-1" is read back as 4294967295. A case that expects a
// failure does not check the value or the text left behind.
struct ReadCase {
    const char* name;
    std::u16string text;
    VARTYPE type;
    HRESULT expected;
    long long value; // the number read (the boolean as 0 or -1), for a successful read
};

class TextToValue : public ::testing::TestWithParam<ReadCase> {};

// Widening to long long lets one column of expected numbers serve signed and unsigned types:
// 4294967295 stays positive here instead of turning into -1.
long long NumberOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UINT:
        return v.uintVal;
    case VT_INT:
        return v.intVal;
    case VT_UI2:
        return v.uiVal;
    case VT_UI4:
        return v.ulVal;
    case VT_I1:
        return v.cVal;
    case VT_UI1:
        return v.bVal;
    case VT_BOOL:
        return v.boolVal;
    default:
        // No case expects this number, so a result of an unexpected type fails the comparison.
        return -999;
    }
}

TEST_P(TextToValue, FollowsTheTypeTheCallerSet) {
    CComVariant value;
    // Only the type is set, because it is the input that tells TextToValue what to read.
    value.vt = GetParam().type;
    EXPECT_EQ(FlowSettingsBag::TextToValue(GetParam().text, value), GetParam().expected);
    if (SUCCEEDED(GetParam().expected)) {
        EXPECT_EQ(NumberOf(value), GetParam().value);
    }
}

// A boolean must be exactly "true", "false" or empty. A number takes the leading digits, is 0
// without any, and is held to the signed 32-bit range, so 99999999999 gives 2147483647. The
// one-byte types take the low byte of the first character: U+01E9 gives 0xE9, and U+FFFF gives
// 0xFF, which is -1 as a signed char.
INSTANTIATE_TEST_SUITE_P(
    Table, TextToValue,
    ::testing::Values(
        ReadCase{"BoolTrue", u"true", VT_BOOL, S_OK, VARIANT_TRUE},
        ReadCase{"BoolFalse", u"false", VT_BOOL, S_OK, VARIANT_FALSE},
        ReadCase{"BoolEmpty", u"", VT_BOOL, S_OK, VARIANT_FALSE},
        ReadCase{"BoolYes", u"yes", VT_BOOL, E_FAIL, 0},
        ReadCase{"BoolOtherCase", u"True", VT_BOOL, E_FAIL, 0},
        ReadCase{"ShortLeadingDigits", u"12abc", VT_I2, S_OK, 12},
        ReadCase{"ShortEmpty", u"", VT_I2, S_OK, 0}, ReadCase{"LongNegative", u" -5", VT_I4, S_OK, -5},
        ReadCase{"LongWithoutDigits", u"x1", VT_I4, S_OK, 0},
        ReadCase{"LongHeldToItsRange", u"99999999999", VT_I4, S_OK, 2147483647},
        ReadCase{"UnsignedFromSigned", u"-1", VT_UI4, S_OK, 4294967295LL},
        ReadCase{"UintFromSigned", u"-2", VT_UINT, S_OK, 4294967294LL},
        ReadCase{"Int", u"7", VT_INT, S_OK, 7}, ReadCase{"UnsignedShort", u"65535", VT_UI2, S_OK, 65535},
        ReadCase{"CharFromFirstCharacter", u"AB", VT_I1, S_OK, 65},
        ReadCase{"CharLowByte", u"\uFFFF", VT_I1, S_OK, -1},
        ReadCase{"ByteLowByte", u"\u01E9", VT_UI1, S_OK, 0xE9}, ReadCase{"ByteEmpty", u"", VT_UI1, S_OK, 0},
        ReadCase{"Empty", u"1", VT_EMPTY, E_FAIL, 0}, ReadCase{"Double", u"1", VT_R8, E_FAIL, 0},
        ReadCase{"Date", u"1", VT_DATE, E_FAIL, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TextToValueText, ReplacesTheCallersText) {
    // The value already holds a text, so this covers replacing a string rather than filling an
    // empty value.
    CComVariant value(u"before");
    ASSERT_EQ(FlowSettingsBag::TextToValue(u"after", value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(tessaly::com::view(value.bstrVal)), u"after");
}

struct WriteCase {
    const char* name;
    CComVariant value;
    HRESULT expected;
    std::u16string text;
};

class ValueToText : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ValueToText, FollowsTheValuesType) {
    // The text starts filled, so the case "Empty" passes only if the conversion really clears it.
    std::u16string text = u"unchanged";
    EXPECT_EQ(FlowSettingsBag::ValueToText(GetParam().value, text), GetParam().expected);
    if (SUCCEEDED(GetParam().expected)) {
        EXPECT_EQ(text, GetParam().text);
    }
}

// Sets the type and the matching union member directly, so a case can hold a type and bits that no
// ordinary conversion would produce.
CComVariant Typed(VARTYPE type, LONG bits) {
    CComVariant value;
    value.vt = type;
    // Clears the four bytes first, since the narrow members below fill only one or two of them.
    value.lVal = 0;
    switch (type) {
    case VT_I2:
        value.iVal = static_cast<SHORT>(bits);
        break;
    case VT_UI2:
        value.uiVal = static_cast<USHORT>(bits);
        break;
    case VT_I1:
        value.cVal = static_cast<CHAR>(bits);
        break;
    case VT_UI1:
        value.bVal = static_cast<BYTE>(bits);
        break;
    case VT_BOOL:
        // The bits are stored as given, so 1 stays 1 and is neither VARIANT_TRUE, which is -1, nor
        // VARIANT_FALSE.
        value.boolVal = static_cast<VARIANT_BOOL>(bits);
        break;
    default:
        value.lVal = bits;
    }
    return value;
}

// Unsigned 32-bit values come out as signed numbers, so 0x80000000 gives "-2147483648", while the
// 16-bit 65535 keeps its value. The one-byte types become a single character: the signed -1 is
// extended to U+FFFF and the byte 200 gives U+00C8. A boolean of 1 is written as "false", because
// "true" stands for VARIANT_TRUE.
INSTANTIATE_TEST_SUITE_P(Table, ValueToText,
                         ::testing::Values(WriteCase{"Empty", CComVariant(), S_OK, u""},
                                           WriteCase{"Short", Typed(VT_I2, -3), S_OK, u"-3"},
                                           WriteCase{"Long", Typed(VT_I4, 123456), S_OK, u"123456"},
                                           WriteCase{"UintAsSigned", Typed(VT_UINT, -1), S_OK, u"-1"},
                                           WriteCase{"UnsignedAsSigned",
                                                     Typed(VT_UI4, static_cast<LONG>(0x80000000u)), S_OK,
                                                     u"-2147483648"},
                                           WriteCase{"Int", Typed(VT_INT, 42), S_OK, u"42"},
                                           WriteCase{"UnsignedShort", Typed(VT_UI2, 65535), S_OK, u"65535"},
                                           WriteCase{"CharSignExtended", Typed(VT_I1, -1), S_OK, u"\uFFFF"},
                                           WriteCase{"Byte", Typed(VT_UI1, 200), S_OK, u"\u00C8"},
                                           WriteCase{"BoolTrue", Typed(VT_BOOL, VARIANT_TRUE), S_OK, u"true"},
                                           WriteCase{"BoolOtherValue", Typed(VT_BOOL, 1), S_OK, u"false"},
                                           WriteCase{"Text", CComVariant(u"a/b"), S_OK, u"a/b"},
                                           WriteCase{"Double", Typed(VT_R8, 0), E_FAIL, u""},
                                           WriteCase{"Dispatch", Typed(VT_DISPATCH, 0), E_FAIL, u""}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SettingsBag, KeysAreWalkedInByteOrderAndInsertRefusesAKeyTwice) {
    FlowSettingsBag bag;
    EXPECT_TRUE(bag.Insert("b", u"1"));
    EXPECT_TRUE(bag.Insert("B", u"2"));
    EXPECT_TRUE(bag.Insert("_FlowId", u"3"));
    // Insert reports a key that is already there, which is how a caller can notice a repeated one;
    // Put below replaces the value without complaint.
    EXPECT_FALSE(bag.Insert("b", u"4"));
    bag.Put("b", u"5");
    std::string keys;
    for (const auto& [key, value] : bag.Entries())
        keys += key + "=" + tessaly::com::toUtf8(value) + ";";
    // The order is that of the character codes, B (0x42), _ (0x5F), b (0x62), so keys that differ
    // only in case are separate entries.
    EXPECT_EQ(keys, "B=2;_FlowId=3;b=5;");
}

} // namespace
} // namespace kortaval
