// The option table, the categories of its keys, the conversion of written values to the table's types and
// the text of the time of last use.
#include "options/option_table.h"

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comvariant.h"
#include "options/option_value.h"
#include "options/time_last_used.h"

namespace draventh {
namespace {

// Pins down the option table and the helpers that work on it: finding a key, splitting a key into
// its category, converting a written value to the key's type, and turning the time of last use
// into text and back. The table is indexed both by named constants and by the result of
// FindOption, so its order matters as much as its contents. The tests need no COM objects or
// files.
TEST(OptionTable, HoldsThe31KeysInOrderWithTheirTypes) {
    ASSERT_EQ(kOptionTable.size(), 31u);
    EXPECT_EQ(kOptionTable.front().key, u"_FlowId");
    EXPECT_EQ(kOptionTable[kLaunchPgm].key, u"LaunchPgm");
    EXPECT_EQ(kOptionTable[kNamingByDate].key, u"OverrdScanfileName/Fileformat");
    EXPECT_EQ(kOptionTable[kNamingDateFormat].key, u"OverrdScanfileName/Fileformat_DateFormat");
    EXPECT_EQ(kOptionTable[kNamingPrefix].key, u"OverrdScanfileName/Fileformat_CustomPrefix");
    EXPECT_EQ(kOptionTable.back().key, u"LaunchPgm/CmdArgType");
    EXPECT_EQ(kOptionTable[*FindOption(u"Image/QFactor")].type, VT_INT);
    EXPECT_EQ(kOptionTable[*FindOption(u"Ocr/Layout")].type, VT_I4);
    // The loop relies on the step flags standing next to each other in the table, from kOcr to
    // kLaunchPgm; a key of another type or holder put between them fails here.
    for (std::size_t i = kOcr; i <= kLaunchPgm; ++i) {
        EXPECT_EQ(kOptionTable[i].type, VT_BOOL) << i;
        EXPECT_EQ(kOptionTable[i].holder, Holder::Field) << i;
    }
    EXPECT_EQ(kOptionTable[kFlowTimeLastUsed].holder, Holder::Accessor);
    EXPECT_FALSE(FindOption(u"image/despeckle")) << "keys are compared with case";
    EXPECT_TRUE(IsReserved(u"_FlowId"));
    EXPECT_TRUE(IsReserved(u"_FlowTimeLastUsed"));
    // The leading underscore alone does not make a key reserved.
    EXPECT_FALSE(IsReserved(u"_FlowDescription"));
}

TEST(OptionTable, CategoriesOfKeysAndNames) {
    struct Case {
        std::u16string_view name;
        std::u16string_view categoryOf;
        Category category;
    };
    // CategoryOf keeps the text up to and including the last slash, so "Image/Metadata" gives
    // "Image/" and a bare "Image" gives nothing. CategoryNamed still finds a category for the bare
    // name, but not for another case, a name that merely contains "Ocr", or a doubled slash.
    const Case cases[] = {
        {u"Image/Metadata/DeleteMetadata", u"Image/Metadata/", Category::Image},
        {u"Image/Metadata/", u"Image/Metadata/", Category::Image},
        {u"Image/Metadata", u"Image/", Category::Image},
        {u"Image/Despeckle", u"Image/", Category::Image},
        {u"Image", u"", Category::Image},
        {u"Ocr", u"", Category::Ocr},
        {u"Ocr/", u"Ocr/", Category::Ocr},
        {u"MoveToFolder/TargetPath", u"MoveToFolder/", Category::MoveToFolder},
        {u"LaunchPgm/", u"LaunchPgm/", Category::LaunchPgm},
        {u"OverrdScanfileName/Fileformat", u"OverrdScanfileName/", Category::OverrdScanfileName},
        {u"image/", u"image/", Category::None},
        {u"ShowOcrProgress", u"", Category::None},
        {u"Ocr//", u"Ocr//", Category::None},
        {u"", u"", Category::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CategoryOf(c.name), c.categoryOf) << tessaly::com::toUtf8(c.name);
        EXPECT_EQ(CategoryNamed(c.name), c.category) << tessaly::com::toUtf8(c.name);
    }
    EXPECT_EQ(PrefixOf(Category::Image), u"Image/");
    EXPECT_EQ(PrefixOf(Category::None), u"");
}

TEST(OptionValue, WrittenValuesConvertToTheTableTypeOrAreRefused) {
    CComVariant minusOne(SHORT(-1)), one(1), zero(0), eighty(80), twelve(u"12"), maybe(u"maybe"), blank(u"");
    CComVariant yes(true), empty, null;
    // VT_NULL is set by hand to get a variant distinct from the VT_EMPTY of a default one; both
    // are refused.
    null.vt = VT_NULL;
    // The pointer is null, but the variant's type is still that of an object, which has no
    // conversion to text here.
    CComVariant object(static_cast<IDispatch*>(nullptr));
    struct Case {
        const char* what;
        // A reference to one of the variants above, which therefore have to outlive the table of
        // cases.
        const VARIANT& value;
        VARTYPE type;
        bool converts;
        // Compared for numeric and boolean results; in the text row and the refused rows the 0 is
        // not looked at.
        long long number;
    };
    const Case cases[] = {
        {"VT_I2 TRUE as the wizard writes it", minusOne, VT_BOOL, true, VARIANT_TRUE},
        {"VT_I4 1", one, VT_BOOL, true, VARIANT_TRUE},
        {"VT_I4 0", zero, VT_BOOL, true, VARIANT_FALSE},
        {"VT_I4 for a VT_INT entry", eighty, VT_INT, true, 80},
        {"a number as text", twelve, VT_I4, true, 12},
        {"a boolean for a text", yes, VT_BSTR, true, 0},
        {"a text that is no boolean", maybe, VT_BOOL, false, 0},
        {"an empty text for a boolean", blank, VT_BOOL, false, 0},
        {"nothing", empty, VT_BSTR, false, 0},
        {"null", null, VT_BSTR, false, 0},
        {"an object", object, VT_BSTR, false, 0},
    };
    for (const Case& c : cases) {
        const auto converted = ToTableType(c.value, c.type);
        ASSERT_EQ(converted.has_value(), c.converts) << c.what;
        if (!converted)
            continue;
        EXPECT_EQ(converted->vt, c.type) << c.what;
        if (c.type == VT_BOOL) {
            // VARIANT_TRUE is -1, not 1, so the VT_I4 value 1 must come out as -1.
            EXPECT_EQ(converted->boolVal, c.number) << c.what;
        } else if (c.type != VT_BSTR) {
            // VT_INT and VT_I4 values share the same 32 bits of the variant's union, so lVal
            // serves for both.
            EXPECT_EQ(converted->lVal, c.number) << c.what;
        }
    }
}

TEST(TimeLastUsed, IsLocalTimeAsMonthDayYearAndTime) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 stand for March 2024.
    local.tm_year = 124;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 7;
    local.tm_sec = 2;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    EXPECT_EQ(FormatTimeLastUsed(time), "03/05/2024 09:07:02");
    // Formatting and parsing both use local time, so the test holds in any time zone.
    EXPECT_EQ(ParseTimeLastUsed("03/05/2024 09:07:02"), time);
    EXPECT_EQ(ParseTimeLastUsed("3/5/2024 9:7:2"), time);
    EXPECT_EQ(ParseTimeLastUsed("03/05/2024x 09:07:02 pm"), time) << "each field is the number at its start";
    // In turn: no seconds, dashes for slashes, a letter where the space belongs, and no text at
    // all.
    for (const char* malformed : {"03/05/2024 09:07", "03-05-2024 09:07:02", "03/05/2024T09:07:02", ""})
        EXPECT_FALSE(ParseTimeLastUsed(malformed)) << malformed;
}

} // namespace
} // namespace draventh
