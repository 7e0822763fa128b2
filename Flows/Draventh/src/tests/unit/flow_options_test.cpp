// Category options before and after their category object exists: the pending values, EnsureCategory, the
// naming component's ScanFiler (the real library, registered for the test) and the absent OCR component.
#include "options/flow_options.h"

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "com/runtime.h"
#include "testsupport/process.h"

namespace draventh {
namespace {

using tessaly::com::view;

// Exercises CFlowOptions through its table keys, before and after the object behind a category
// exists. A write converts the value to the key's table type and keeps it pending; EnsureCategory
// makes the category's object and either hands it the pending values or skips them, after which
// reads and writes of that category go to the object. Flags, the description and the time of last
// use need no category object. The library is registered once ahead of all tests, and each test
// gets fresh options inside its own COM apartment.
class FlowOptions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto result = tessaly::testing::runProcess({REGSVR32, ZEPHRANI_LIBRARY});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // FindOption's result is dereferenced unchecked, so the key must be one of the table's; a
    // misspelt key is not reported as a test failure.
    CComVariant Read(std::u16string_view key) {
        CComVariant value;
        EXPECT_TRUE(options.ReadTableEntry(*FindOption(key), &value)) << tessaly::com::toUtf8(key);
        return value;
    }
    bool Write(std::u16string_view key, const CComVariant& value) {
        return options.WriteTableEntry(*FindOption(key), value);
    }
    // Any type other than VT_BSTR yields a marker text, so a comparison fails readably and bstrVal
    // is never read from a variant that holds something else.
    static std::u16string Text(const CComVariant& value) {
        EXPECT_EQ(value.vt, VT_BSTR);
        return value.vt == VT_BSTR ? std::u16string(view(value.bstrVal)) : u"<no text>";
    }

    CFlowOptions options;
};

TEST_F(FlowOptions, ACategoryKeyReadsAnEmptyTextUntilItsObjectExists) {
    const CComVariant before = Read(u"Image/Compress");
    EXPECT_EQ(before.vt, VT_BSTR);
    // COM treats a null BSTR as an empty string, so the pointer is checked apart from the text.
    EXPECT_NE(before.bstrVal, nullptr);
    EXPECT_EQ(Text(before), u"");
    ASSERT_EQ(options.EnsureCategory(u"Image/", false), S_OK);
    const CComVariant after = Read(u"Image/Compress");
    EXPECT_EQ(after.vt, VT_BOOL);
    EXPECT_EQ(after.boolVal, VARIANT_FALSE);
    EXPECT_NE(options.ImageStep(), nullptr);
}

TEST_F(FlowOptions, PendingValuesAreConvertedWhenWrittenAndReachTheObject) {
    // A SHORT makes a VT_I2 variant, not a VT_BOOL. Its -1 has the same value as VARIANT_TRUE, but
    // the type still has to be converted.
    ASSERT_TRUE(Write(u"Image/Despeckle", CComVariant(SHORT(-1))));
    const CComVariant pending = Read(u"Image/Despeckle");
    EXPECT_EQ(pending.vt, VT_BOOL) << "stored in the table's type";
    EXPECT_EQ(pending.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(Write(u"Image/QFactor", CComVariant(80)));
    ASSERT_TRUE(Write(u"Image/Metadata/DeleteMetadata", CComVariant(1)));
    // No Image object exists yet, so the refusal comes from converting to the table's type at the
    // time of the write, not from the object.
    EXPECT_FALSE(Write(u"Image/Straighten", CComVariant(u"perhaps"))) << "refused at once";
    EXPECT_EQ(Text(Read(u"Image/Straighten")), u"") << "nothing stored";
    // The key lies in the nested Image/Metadata/ group, yet the one Image object is made and takes
    // the pending values of both levels, as the reads below show.
    ASSERT_EQ(options.EnsureCategory(u"Image/Metadata/DeleteMetadata", false), S_OK)
        << "a key names its category";
    EXPECT_EQ(Read(u"Image/Despeckle").boolVal, VARIANT_TRUE);
    const CComVariant quality = Read(u"Image/QFactor");
    EXPECT_EQ(quality.vt, VT_INT);
    EXPECT_EQ(quality.intVal, 80);
    EXPECT_EQ(Read(u"Image/Metadata/DeleteMetadata").boolVal, VARIANT_TRUE);
    // No value was pending for this key, so this is the object's own default, now a boolean where
    // the read above gave an empty text.
    EXPECT_EQ(Read(u"Image/Straighten").boolVal, VARIANT_FALSE);
    // Written to the object now: converted, or refused.
    EXPECT_TRUE(Write(u"Image/QFactor", CComVariant(SHORT(40))));
    EXPECT_EQ(Read(u"Image/QFactor").intVal, 40);
    EXPECT_FALSE(Write(u"Image/AutoCrop", CComVariant(u"perhaps")));
}

TEST_F(FlowOptions, SkippingThePendingValuesLeavesTheObjectsDefaults) {
    ASSERT_TRUE(Write(u"LaunchPgm/CmdArgType", CComVariant(2)));
    // With true the pending 2 is not handed over, so the new object keeps its default of 1.
    ASSERT_EQ(options.EnsureCategory(u"LaunchPgm/", true), S_OK);
    EXPECT_EQ(Read(u"LaunchPgm/CmdArgType").lVal, 1);
    EXPECT_EQ(Text(Read(u"LaunchPgm/CmdArg")), u"<image>");
    ASSERT_EQ(options.EnsureCategory(u"LaunchPgm/", false), S_OK) << "the object exists: nothing more";
    // A later call with false does not apply the skipped value either: pending values are handed
    // over when the object is made, not on repeated calls.
    EXPECT_EQ(Read(u"LaunchPgm/CmdArgType").lVal, 1);
}

TEST_F(FlowOptions, FieldsConvertToo) {
    // Without a slash the key is the on/off flag of the step, kept in a field, so the write takes
    // effect with no EnsureCategory call.
    ASSERT_TRUE(Write(u"Image", CComVariant(SHORT(-1))));
    EXPECT_EQ(options.Flag(kImage), VARIANT_TRUE);
    ASSERT_TRUE(Write(u"SendEmail", CComVariant(1)));
    EXPECT_EQ(options.Flag(kSendEmail), VARIANT_TRUE);
    EXPECT_FALSE(Write(u"Image", CComVariant(u"no")));
    // The refused text leaves the flag as the earlier write set it.
    EXPECT_EQ(options.Flag(kImage), VARIANT_TRUE);
    ASSERT_TRUE(Write(u"_FlowDescription", CComVariant(12)));
    EXPECT_EQ(Text(Read(u"_FlowDescription")), u"12");
}

TEST_F(FlowOptions, TheTimeOfLastUseIsReadAndWrittenAsText) {
    ASSERT_TRUE(Write(u"_FlowTimeLastUsed", CComVariant(u"03/05/2024 09:07:02")));
    EXPECT_EQ(Text(Read(u"_FlowTimeLastUsed")), u"03/05/2024 09:07:02");
    EXPECT_FALSE(Write(u"_FlowTimeLastUsed", CComVariant(u"yesterday")));
    EXPECT_EQ(Text(Read(u"_FlowTimeLastUsed")), u"03/05/2024 09:07:02") << "a malformed text changes nothing";
}

TEST_F(FlowOptions, TheNamingCategoryIsAScanFilerWithTheNamingComponentsDefaults) {
    EXPECT_EQ(Text(Read(u"OverrdScanfileName/Fileformat_CustomPrefix")), u"");
    // Left pending as a VT_BOOL. When the naming component is made, it arrives there as the LONG
    // UseDate: VARIANT_TRUE is -1 in 16 bits and must stay -1 in 32.
    ASSERT_TRUE(Write(u"OverrdScanfileName/Fileformat", CComVariant(SHORT(-1))));
    ASSERT_EQ(options.EnsureCategory(u"OverrdScanfileName/", false), S_OK);
    ASSERT_NE(options.Namer(), nullptr);
    CComPtr<IConfigure> configure;
    ASSERT_EQ(options.Namer()->QueryInterface(&configure), S_OK);
    LONG useDate = 0;
    ASSERT_EQ(configure->get_UseDate(&useDate), S_OK);
    EXPECT_EQ(useDate, -1) << "the 16-bit TRUE widened";
    EXPECT_EQ(Read(u"OverrdScanfileName/Fileformat").boolVal, VARIANT_TRUE);
    EXPECT_EQ(Text(Read(u"OverrdScanfileName/Fileformat_DateFormat")), u"%m-%d-%Y");
    // The prefix had no pending value, so the empty text read at the start has given way to the
    // component's default.
    EXPECT_EQ(Text(Read(u"OverrdScanfileName/Fileformat_CustomPrefix")), u"Image");
    // An empty text keeps the current one; another text is set.
    ASSERT_TRUE(Write(u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"")));
    EXPECT_EQ(Text(Read(u"OverrdScanfileName/Fileformat_CustomPrefix")), u"Image");
    ASSERT_TRUE(Write(u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Scan")));
    CComBSTR prefix;
    // Asks the component through its own interface, which shows that the text reached it and is
    // not merely remembered by the options.
    ASSERT_EQ(configure->get_FileNameBase(&prefix), S_OK);
    EXPECT_EQ(prefix.utf8(), "Scan");
    EXPECT_FALSE(
        Write(u"OverrdScanfileName/Fileformat_DateFormat", CComVariant(std::u16string(300, u'x').c_str())))
        << "the naming component refuses the text";
}

TEST_F(FlowOptions, TheOcrComponentIsAbsentSoItsOptionsStayPending) {
    // The failure is the same for the prefix and the bare name, and whether or not pending values
    // are to be skipped.
    EXPECT_EQ(options.EnsureCategory(u"Ocr/", false), TLB_QVR_E_OCR_COMP);
    EXPECT_EQ(options.EnsureCategory(u"Ocr", true), TLB_QVR_E_OCR_COMP);
    ASSERT_TRUE(Write(u"Ocr/Language", CComVariant(u"2;9;12;")));
    // Even with no component to receive it, the text "3" is converted to the table's VT_I4 when
    // written.
    ASSERT_TRUE(Write(u"Ocr/Layout", CComVariant(u"3")));
    EXPECT_EQ(Text(Read(u"Ocr/Language")), u"2;9;12;");
    const CComVariant layout = Read(u"Ocr/Layout");
    EXPECT_EQ(layout.vt, VT_I4);
    EXPECT_EQ(layout.lVal, 3);
}

TEST_F(FlowOptions, ANameOfNoCategoryNeedsNothing) {
    EXPECT_EQ(options.EnsureCategory(u"Nothing/", false), S_OK);
    EXPECT_EQ(options.EnsureCategory(u"image/", false), S_OK);
    // Category names are matched with case, so "image/" succeeded above without making the image
    // step.
    EXPECT_EQ(options.ImageStep(), nullptr);
}

} // namespace
} // namespace draventh
