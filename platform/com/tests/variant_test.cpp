/*
 * Checks conversion, copying and comparison of VARIANT values, mostly by running tables of inputs
 * against expected results and error codes. Small factory functions build the inputs as owning Var
 * objects, and conversions usually write into a fresh Var that frees its content at the end of the
 * scope. Many results are compared as text through asText, which itself calls VariantChangeType; a
 * fault in the conversion to text therefore also shows up in the decimal, date and copy tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/variant.h"

using tessaly::com::allocBstr;
using tessaly::com::toUtf8;
using tessaly::com::view;

namespace {

// An owning VARIANT for the tables.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    // The bits move over together with ownership of any BSTR, and the source is reset to VT_EMPTY
    // so that its destructor frees nothing. Declaring this constructor also removes the copy
    // constructor, so two Vars cannot end up freeing the same string.
    Var(Var&& other) noexcept : v(other.v) { VariantInit(&other.v); }
    Var& operator=(Var&&) = delete;
};

// Overwrites the VARIANT without clearing it, so v must not own anything yet.
void setText(VARIANT& v, std::u16string_view text) {
    v.vt = VT_BSTR;
    v.bstrVal = allocBstr(text);
}

Var text(std::u16string_view s) {
    Var r;
    setText(r.v, s);
    return r;
}
// The setter must fill the union member that belongs to vt, as nothing checks the pair. A number
// stored under VT_BSTR would be freed as a pointer by the destructor.
template <class Set>
Var make(VARTYPE vt, Set set) {
    Var r;
    set(r.v);
    r.v.vt = vt;
    return r;
}
Var i4(LONG x) {
    return make(VT_I4, [&](VARIANT& v) { v.lVal = x; });
}
Var r8(double x) {
    return make(VT_R8, [&](VARIANT& v) { v.dblVal = x; });
}
Var boolean(bool x) {
    // VARIANT_TRUE is -1, not 1, which is why the tables below expect -1 wherever a true value
    // becomes a number.
    return make(VT_BOOL, [&](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
}
Var decimal(const char16_t* s) {
    Var r;
    // An EXPECT is used because the ASSERT macros return without a value and so only compile in
    // void functions.
    EXPECT_EQ(VarDecFromStr(s, LOCALE_USER_DEFAULT, 0, &r.v.decVal), S_OK);
    // The DECIMAL overlays the whole VARIANT and its first field shares the place of vt, so the
    // tag has to be written after the parse.
    r.v.vt = VT_DECIMAL;
    return r;
}

// A failed conversion gives the word "error" instead of failing the test, so the function can also
// be used in failure messages for values that have no text, such as VT_NULL.
std::string asText(const VARIANT& v, USHORT flags = 0) {
    Var out;
    const HRESULT hr = VariantChangeType(&out.v, &v, flags, VT_BSTR);
    if (FAILED(hr))
        return "error";
    return toUtf8(view(out.v.bstrVal));
}

} // namespace

TEST(VariantChangeType, TextToBoolean) {
    struct Case {
        const char16_t* text;
        HRESULT hr;
        VARIANT_BOOL value;
    };
    // The words match in any case and with blanks around them. Other text is read as a number,
    // where nonzero means true: "2" is true and "0.0" is false. Empty text is a mismatch, not
    // false.
    const Case cases[] = {
        {u"TRUE", S_OK, VARIANT_TRUE},      {u"true", S_OK, VARIANT_TRUE},    {u"True", S_OK, VARIANT_TRUE},
        {u"false", S_OK, VARIANT_FALSE},    {u"FALSE", S_OK, VARIANT_FALSE},  {u"0", S_OK, VARIANT_FALSE},
        {u"-1", S_OK, VARIANT_TRUE},        {u"2", S_OK, VARIANT_TRUE},       {u" true ", S_OK, VARIANT_TRUE},
        {u"0.0", S_OK, VARIANT_FALSE},      {u"yes", DISP_E_TYPEMISMATCH, 0}, {u"", DISP_E_TYPEMISMATCH, 0},
        {u"truex", DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        Var in = text(c.text);
        Var out;
        EXPECT_EQ(VariantChangeType(&out.v, &in.v, 0, VT_BOOL), c.hr) << toUtf8(c.text);
        if (c.hr == S_OK) {
            EXPECT_EQ(out.v.vt, VT_BOOL);
            EXPECT_EQ(out.v.boolVal, c.value) << toUtf8(c.text);
        } else {
            // The output started as VT_EMPTY, and a failed conversion must leave it so.
            EXPECT_EQ(out.v.vt, VT_EMPTY);
        }
    }
}

TEST(VariantChangeType, BooleanToText) {
    // Without a flag the Boolean is written as its number, so true gives "-1"; the two flags ask
    // for words.
    EXPECT_EQ(asText(boolean(true).v), "-1");
    EXPECT_EQ(asText(boolean(false).v), "0");
    EXPECT_EQ(asText(boolean(true).v, VARIANT_ALPHABOOL), "True");
    EXPECT_EQ(asText(boolean(false).v, VARIANT_ALPHABOOL), "False");
    EXPECT_EQ(asText(boolean(true).v, VARIANT_LOCALBOOL), "True");
}

TEST(VariantChangeType, NumbersToText) {
    struct Case {
        Var value;
        const char* text;
    };
    // Doubles are written with at most 15 significant digits, so 1.0 / 3 ends after fifteen
    // threes, and negative zero loses its sign. A float gets fewer digits, otherwise 0.1f would
    // show its binary error. Currency is an integer scaled by 10000: 123456 gives "12.3456". An
    // empty VARIANT gives empty text.
    Case cases[] = {
        {i4(4687), "4687"},
        {i4(-30), "-30"},
        {make(VT_UI1, [](VARIANT& v) { v.bVal = 255; }), "255"},
        {make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), "-32768"},
        {make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }), "4294967295"},
        {make(VT_I8, [](VARIANT& v) { v.llVal = -9223372036854775807LL - 1; }), "-9223372036854775808"},
        {make(VT_I1, [](VARIANT& v) { v.cVal = -5; }), "-5"},
        {r8(1.5), "1.5"},
        {r8(0.1), "0.1"},
        {r8(-0.0), "0"},
        {r8(1e20), "1E+20"},
        {r8(1.0 / 3), "0.333333333333333"},
        {make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), "0.1"},
        {decimal(u"12.345"), "12.345"},
        {decimal(u"-0.50"), "-0.5"},
        {make(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 123456; }), "12.3456"},
        {Var(), ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(asText(c.value.v), c.text);
}

TEST(VariantChangeType, ToIntegersRoundsAndChecksRange) {
    struct Case {
        Var value;
        VARTYPE vt;
        HRESULT hr;
        long long result;
    };
    // Halves round to the even neighbour: 2.5 gives 2, while 3.5 gives 4 and 7.5 gives 8. Range is
    // checked against the target type, so "-1" to VT_UI4 overflows instead of wrapping, and
    // 2147483648 is one too many for VT_I4.
    Case cases[] = {
        {r8(2.5), VT_I4, S_OK, 2},
        {r8(3.5), VT_I4, S_OK, 4},
        {r8(-2.5), VT_I4, S_OK, -2},
        {text(u"300"), VT_UI1, DISP_E_OVERFLOW, 0},
        {text(u"255"), VT_UI1, S_OK, 255},
        {text(u"-1"), VT_UI4, DISP_E_OVERFLOW, 0},
        {text(u" 42 "), VT_I4, S_OK, 42},
        {text(u"4.5E1"), VT_I2, S_OK, 45},
        {text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {text(u"2147483648"), VT_I4, DISP_E_OVERFLOW, 0},
        {boolean(true), VT_I4, S_OK, -1},
        {decimal(u"7.5"), VT_I8, S_OK, 8},
        {r8(1e300), VT_I8, DISP_E_OVERFLOW, 0},
        {Var(), VT_I4, S_OK, 0},
    };
    for (auto& c : cases) {
        Var out;
        ASSERT_EQ(VariantChangeType(&out.v, &c.value.v, 0, c.vt), c.hr) << asText(c.value.v);
        if (c.hr != S_OK)
            continue;
        // Widening to VT_I8 lets the single result column serve all the target types of the table.
        Var wide;
        ASSERT_EQ(VariantChangeType(&wide.v, &out.v, 0, VT_I8), S_OK);
        EXPECT_EQ(wide.v.llVal, c.result) << asText(c.value.v);
    }
}

TEST(VariantChangeType, ToDecimal) {
    struct Case {
        Var value;
        HRESULT hr;
        const char* text;
    };
    // The largest DECIMAL is 2^96 - 1, which is 79228162514264337593543950335; one more overflows.
    // A double is taken over with 15 significant digits, so 123456789.123456789 becomes
    // 123456789.123457.
    Case cases[] = {
        {text(u"12.50"), S_OK, "12.5"},
        {text(u"79228162514264337593543950335"), S_OK, "79228162514264337593543950335"},
        {text(u"79228162514264337593543950336"), DISP_E_OVERFLOW, ""},
        {text(u"0.0000000000000000000000000001"), S_OK, "0.0000000000000000000000000001"},
        {r8(0.1), S_OK, "0.1"},
        {r8(123456789.123456789), S_OK, "123456789.123457"},
        {r8(1e40), DISP_E_OVERFLOW, ""},
        {i4(-4687), S_OK, "-4687"},
        {boolean(true), S_OK, "-1"},
        {text(u"x"), DISP_E_TYPEMISMATCH, ""},
    };
    for (auto& c : cases) {
        Var out;
        ASSERT_EQ(VariantChangeType(&out.v, &c.value.v, 0, VT_DECIMAL), c.hr) << c.text;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.v.vt, VT_DECIMAL);
            EXPECT_EQ(asText(out.v), c.text);
        }
    }
}

TEST(VariantChangeType, TextToDateAndBack) {
    struct Case {
        const char16_t* text;
        HRESULT hr;
        const char* back;
    };
    // Slashed dates are read month first, so 13/01/2016 is refused rather than taken as 13
    // January. Impossible days such as 2016-02-30 do not roll over into March. A time of midnight
    // is left out of the text.
    const Case cases[] = {
        {u"2026-12-21 16:38:47", S_OK, "2026-12-21 16:38:47"},
        {u"2026-12-21T16:38:47", S_OK, "2026-12-21 16:38:47"},
        {u"12/21/2026 4:38:47 PM", S_OK, "2026-12-21 16:38:47"},
        {u"02/26/2016 00:00:00", S_OK, "2016-02-26"},
        {u"1899-12-30", S_OK, "1899-12-30"},
        {u"1899-12-29 06:00:00", S_OK, "1899-12-29 06:00:00"},
        {u"2016-02-30", DISP_E_TYPEMISMATCH, ""},
        {u"2016-13-01", DISP_E_TYPEMISMATCH, ""},
        {u"13/01/2016", DISP_E_TYPEMISMATCH, ""},
        {u"yesterday", DISP_E_TYPEMISMATCH, ""},
        {u"2016-02-26 25:00", DISP_E_TYPEMISMATCH, ""},
    };
    for (const auto& c : cases) {
        Var in = text(c.text);
        Var out;
        ASSERT_EQ(VariantChangeType(&out.v, &in.v, 0, VT_DATE), c.hr) << toUtf8(c.text);
        if (c.hr == S_OK) {
            EXPECT_EQ(asText(out.v), c.back);
        }
    }
    // Day 0 is 1899-12-30. In a negative date the whole part counts days back, but the fraction
    // still counts forward from midnight: -1.25 is the 29th plus a quarter day, 06:00. Plain
    // addition would give 18:00 on the 28th.
    Var negative = make(VT_DATE, [](VARIANT& v) { v.date = -1.25; });
    EXPECT_EQ(asText(negative.v), "1899-12-29 06:00:00");
}

TEST(VariantChangeType, NullAndObjectsAndBadTypes) {
    Var null = make(VT_NULL, [](VARIANT&) {});
    Var out;
    EXPECT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    Var n = i4(1);
    // VT_DISPATCH is a known type that a number cannot become, hence a mismatch; the two targets
    // after it are refused as types.
    EXPECT_EQ(VariantChangeType(&out.v, &n.v, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out.v, &n.v, 0, 0x0FFF), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&out.v, &n.v, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
}

TEST(VariantChangeType, FailureLeavesDestinationAndInPlaceWorks) {
    Var dest = text(u"kept");
    Var bad = text(u"yes");
    EXPECT_EQ(VariantChangeType(&dest.v, &bad.v, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(view(dest.v.bstrVal), u"kept");

    // Source and destination are the same VARIANT here, so the number must be read before the new
    // string replaces it.
    Var port = i4(4687);
    ASSERT_EQ(VariantChangeType(&port.v, &port.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(view(port.v.bstrVal), u"4687");
}

TEST(VariantChangeType, ThroughByRef) {
    LONG value = 12;
    // A plain VARIANT will do, since a by-reference value only borrows the address of the local
    // and owns nothing to clear.
    VARIANT ref;
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &value;
    EXPECT_EQ(asText(ref), "12");
}

TEST(VariantCopy, DuplicatesOwnedValues) {
    // The embedded NUL shows that the copy goes by the stored length; stopping at the NUL would
    // leave only "x".
    const char16_t raw[] = {u'x', u'\0', u'y'};
    Var a = text(std::u16string_view(raw, 3));
    Var b;
    ASSERT_EQ(VariantCopy(&b.v, &a.v), S_OK);
    // The pointers must differ, because each Var frees its own string.
    EXPECT_NE(b.v.bstrVal, a.v.bstrVal);
    EXPECT_EQ(view(b.v.bstrVal), view(a.v.bstrVal));
    // A null BSTR stays null in the copy and is not turned into an allocated empty string.
    Var nullText = make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; });
    ASSERT_EQ(VariantCopy(&b.v, &nullText.v), S_OK);
    EXPECT_EQ(b.v.vt, VT_BSTR);
    EXPECT_EQ(b.v.bstrVal, nullptr);
    // A DECIMAL keeps its scale in the bytes beside vt, so a copy of only the tag and the value
    // member would lose the decimal point.
    Var dec = decimal(u"1.25");
    ASSERT_EQ(VariantCopy(&b.v, &dec.v), S_OK);
    EXPECT_EQ(b.v.vt, VT_DECIMAL);
    EXPECT_EQ(asText(b.v), "1.25");
}

TEST(VarCmp, EqualityAcrossTypes) {
    struct Case {
        Var left;
        Var right;
        HRESULT order;
    };
    // Text that reads as a number compares by value, and other text sorts above numbers. The
    // VT_UI4 row needs a wider common type: in 32 bits, 4000000000 would turn negative or -1 would
    // become 4294967295, and either reverses the order. An empty VARIANT counts as 0 beside a
    // number and as "" beside text, while VT_NULL on either side gives VARCMP_NULL.
    Case cases[] = {
        {i4(5), r8(5.0), VARCMP_EQ},
        {text(u"5"), i4(5), VARCMP_EQ},
        {i4(5), text(u"5.0"), VARCMP_EQ},
        {boolean(true), make(VT_I2, [](VARIANT& v) { v.iVal = -1; }), VARCMP_EQ},
        {i4(1), decimal(u"1.5"), VARCMP_LT},
        {decimal(u"2.50"), r8(2.5), VARCMP_EQ},
        {decimal(u"0.1"), decimal(u"0.10"), VARCMP_EQ},
        {make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), i4(-1), VARCMP_GT},
        {text(u"abc"), i4(5), VARCMP_GT},
        {i4(5), text(u"abc"), VARCMP_LT},
        {Var(), i4(0), VARCMP_EQ},
        {Var(), text(u""), VARCMP_EQ},
        {Var(), text(u"a"), VARCMP_LT},
        {text(u"abc"), text(u"abc"), VARCMP_EQ},
        {make(VT_NULL, [](VARIANT&) {}), i4(0), VARCMP_NULL},
        {i4(0), make(VT_NULL, [](VARIANT&) {}), VARCMP_NULL},
    };
    for (auto& c : cases)
        EXPECT_EQ(VarCmp(&c.left.v, &c.right.v, LOCALE_USER_DEFAULT, 0), c.order)
            << asText(c.left.v) << " vs " << asText(c.right.v);
}

TEST(VarBstrCmp, LocaleOrderNotCodeUnitOrder) {
    // Letters decide first and case only breaks ties, lower case ahead: "a", "A", "ab". By code
    // units "B" would precede "a", and both accented letters would follow "f".
    const char16_t* ordered[] = {u"", u"a", u"A", u"ab", u"Ab", u"b", u"B", u"\u00E9", u"\u00C9", u"f"};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            BSTR a = SysAllocString(ordered[i]), b = SysAllocString(ordered[j]);
            // The list is in ascending order, so the indexes give the expected result for each
            // pair, in both directions and for a string against itself.
            const HRESULT expected = i < j ? VARCMP_LT : i > j ? VARCMP_GT : VARCMP_EQ;
            EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0), expected)
                << toUtf8(ordered[i]) << " vs " << toUtf8(ordered[j]);
            SysFreeString(a);
            SysFreeString(b);
        }
    }
}

TEST(VarBstrCmp, IgnoreCaseAndNull) {
    BSTR lower = SysAllocString(u"name"), upper = SysAllocString(u"NAME"), empty = SysAllocString(u"");
    EXPECT_EQ(VarBstrCmp(lower, upper, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(lower, upper, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
    EXPECT_EQ(VarBstrCmp(nullptr, empty, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(nullptr, lower, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
    SysFreeString(lower);
    SysFreeString(upper);
    SysFreeString(empty);
}
