// A legacy flow made through the flows collection, which starts Draventh through the bus, and its options as
// clients read and write them through the flow handler.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comsafearray.h"
#include "draventh_fixture.h"
#include "framework/registry_string.h"

namespace draventh::testing {
namespace {

using Options = DraventhFlows;
using tessaly::com::view;

TEST_F(Options, NewStartsDraventhThroughTheBusAndGivesTheFlowItsDefaults) {
    // Registration alone must not start the server; creating the flow two lines down does.
    EXPECT_EQ(kortaval::testing::ServerOf(CLSID_VarnoFlowLgcy), 0);
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(NewLegacy(flow), S_OK);
    EXPECT_GT(kortaval::testing::ServerOf(CLSID_VarnoFlowLgcy), 0);
    const std::u16string id = IdOf(flow);
    // A GUID in text form: 32 hexadecimal digits, four hyphens and two braces.
    EXPECT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), u'{');
    EXPECT_EQ(Text(Get(flow, u"_FlowDescription")), u"Varno QVR Legacy Flow");
    EXPECT_EQ(tessaly::com::toUtf8(Text(Get(flow, u"_FlowStyleSheet"))),
              std::string("res://") + DRAVENTH_EXECUTABLE + "/302");
    qvrFlowCaps caps{};
    ASSERT_EQ(flow->GetCaps(&caps), S_OK);
    EXPECT_EQ(static_cast<int>(caps), 15);
}

// The same keys are used in two states. Until DisplayWindow makes the Image category, writes are
// only held as pending values; afterwards reads and writes reach the step itself, and the pending
// values must have been carried over.
TEST_F(Options, PropertyReadsTypedValuesKeepsPendingOnesAndConvertsOrRefusesWrites) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(NewLegacy(flow), S_OK);
    const CComVariant image = Get(flow, u"Image");
    EXPECT_EQ(image.vt, VT_BOOL);
    EXPECT_EQ(image.boolVal, VARIANT_FALSE);
    // Before its category object exists, a category key holds what is written to it, converted.
    EXPECT_EQ(Text(Get(flow, u"Image/Compress")), u"") << "nothing written yet";
    // The value is written as a VT_I2 and read back as a VT_BOOL, so conversion takes place at the
    // write even though no category exists yet.
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Image/Despeckle"), CComVariant(SHORT(-1))), S_OK);
    const CComVariant pending = Get(flow, u"Image/Despeckle");
    EXPECT_EQ(pending.vt, VT_BOOL);
    EXPECT_EQ(pending.boolVal, VARIANT_TRUE);
    // Text that cannot become a boolean is refused at once and not kept until the category is
    // made.
    EXPECT_EQ(flow->put_Property(CComBSTR(u"Image/AutoCrop"), CComVariant(u"perhaps")), E_FAIL);
    EXPECT_EQ(flow->put_Property(CComBSTR(u"LaunchPgm/CmdArgType"), CComVariant(u"2")), S_OK);
    // The dialog's category is made before the dialog is asked for (it comes with the desktop interface).
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Image"), VARIANT_TRUE), E_NOTIMPL);
    // The same read gave empty text before. A typed FALSE now shows that the category exists and
    // answers with its default.
    const CComVariant compress = Get(flow, u"Image/Compress");
    EXPECT_EQ(compress.vt, VT_BOOL);
    EXPECT_EQ(compress.boolVal, VARIANT_FALSE);
    EXPECT_EQ(Get(flow, u"Image/Despeckle").boolVal, VARIANT_TRUE) << "the pending value reached the step";
    EXPECT_EQ(flow->put_Property(CComBSTR(u"Image/QFactor"), CComVariant(80)), S_OK);
    const CComVariant quality = Get(flow, u"Image/QFactor");
    EXPECT_EQ(quality.vt, VT_INT);
    EXPECT_EQ(quality.intVal, 80);
    EXPECT_EQ(flow->put_Property(CComBSTR(u"Image"), CComVariant(SHORT(-1))), S_OK) << "a VT_I2 TRUE";
    EXPECT_EQ(Get(flow, u"Image").boolVal, VARIANT_TRUE);
    EXPECT_EQ(flow->put_Property(CComBSTR(u"Image/Compress"), CComVariant(u"perhaps")), E_FAIL);
    // The text "2" written earlier is read as a number although no window was asked for LaunchPgm,
    // so it too was converted when written.
    EXPECT_EQ(Get(flow, u"LaunchPgm/CmdArgType").lVal, 2);
    // Reserved and unknown keys.
    Get(flow, u"_FlowId", E_INVALIDARG);
    Get(flow, u"_FlowTimeLastUsed", E_INVALIDARG);
    // An unknown key fails differently by direction: a read gives E_NOTIMPL, the write below
    // E_INVALIDARG.
    Get(flow, u"Nope", E_NOTIMPL);
    EXPECT_EQ(flow->put_Property(CComBSTR(u"_FlowId"), CComVariant(u"{x}")), E_INVALIDARG);
    EXPECT_EQ(flow->put_Property(CComBSTR(u"_FlowTimeLastUsed"), CComVariant(u"01/01/2024 00:00:00")),
              E_INVALIDARG);
    EXPECT_EQ(flow->put_Property(CComBSTR(u"Nope"), CComVariant(true)), E_INVALIDARG);
}

// The setting overrules some options of the image step without failing the writes, so a client
// learns of it only by reading the value back.
TEST_F(Options, OnAWebUpgradeInstallTheImageStepKeepsCompressionOff) {
    HKEY key = nullptr;
    // SetUp deleted this key, so it may have to be created before a value can be written to it.
    // The next SetUp deletes it again, and the setting does not reach other tests.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel\\QVR", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Written before NewLegacy, which is the call that starts Draventh.
    ASSERT_TRUE(QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\VarnoLabs\\Ferravel\\QVR",
                                         "WebUpgrade", "YES"));
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(NewLegacy(flow), S_OK);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Image/QFactor"), CComVariant(80, VT_INT)), S_OK);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Image"), VARIANT_TRUE), E_NOTIMPL);
    // The pending 80 was accepted, but once the category is made the step answers 35.
    EXPECT_EQ(Get(flow, u"Image/QFactor").intVal, 35);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Image/Metadata/DeleteMetadata"), CComVariant(true)), S_OK);
    // The write returned S_OK and still had no effect, unlike Despeckle below, which keeps its new
    // value.
    EXPECT_EQ(Get(flow, u"Image/Metadata/DeleteMetadata").boolVal, VARIANT_FALSE);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Image/Despeckle"), CComVariant(true)), S_OK);
    EXPECT_EQ(Get(flow, u"Image/Despeckle").boolVal, VARIANT_TRUE);
}

// The default bounds describe an empty range, so a failed query leaves no index that looks valid.
struct Queried {
    HRESULT hr;
    std::vector<std::u16string> names;
    LONG lower = 0, upper = -1;
};

Queried Query(IVarnoXBFlow* flow, const char16_t* query) {
    CComVariant names, values;
    // A failed call returns before the arrays are looked at, since names and values are then still
    // empty variants.
    Queried result{flow->GetProperties(CComBSTR(query), &names, &values), {}};
    if (FAILED(result.hr))
        return result;
    EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
    const CComSafeArray<BSTR> keys(names.parray);
    const CComSafeArray<VARIANT> read(values.parray);
    EXPECT_EQ(read.GetCount(), keys.GetCount());
    result.lower = keys.GetLowerBound();
    result.upper = keys.GetUpperBound();
    // The loop runs over the array's own bounds; these arrays start at 1, so counting from 0 would
    // read outside them.
    for (LONG i = result.lower; i <= result.upper; ++i)
        result.names.emplace_back(view(keys.GetAt(i)));
    return result;
}

TEST_F(Options, GetPropertiesAnswersTheOptionSetsOfAQuery) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(NewLegacy(flow), S_OK);
    EXPECT_EQ(Query(flow, u"*").names.size(), 29u);
    EXPECT_EQ(Query(flow, u"").names.size(), 9u);
    const Queried image = Query(flow, u"Image/*");
    ASSERT_EQ(image.hr, S_OK);
    EXPECT_EQ(image.lower, 1);
    EXPECT_EQ(image.upper, 6);
    EXPECT_EQ(image.names.front(), u"Image/Despeckle");
    EXPECT_EQ(image.names.back(), u"Image/QFactor");
    // Image is a valid key for Get, but as a query it names no set and is refused.
    EXPECT_EQ(Query(flow, u"Image").hr, E_INVALIDARG);
}

TEST_F(Options, SetPropertiesWithUnequalBoundsWritesNothing) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(NewLegacy(flow), S_OK);
    // Both arrays hold three elements, keys at 0 to 2 and values at 1 to 3. Only the bounds
    // differ, so a check that compares counts alone would let them through.
    CComSafeArray<BSTR> keys(3, 0);
    CComSafeArray<VARIANT> values(3, 1);
    const char16_t* names[] = {u"Image", u"SendEmail", u"LaunchPgm"};
    for (LONG i = 0; i < 3; ++i) {
        keys.GetAt(i) = SysAllocString(names[i]);
        // Detach hands the value over to the array element, and i + 1 makes up for the different
        // lower bound.
        CComVariant(true).Detach(&values.GetAt(i + 1));
    }
    CComVariant n, v;
    n.vt = VT_ARRAY | VT_BSTR;
    // The variant takes over the array from the wrapper and destroys it at the end of the test, so
    // there is one owner at a time.
    n.parray = keys.Detach();
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = values.Detach();
    EXPECT_EQ(flow->SetProperties(n, v), E_INVALIDARG);
    // All three flags must still be FALSE: the bounds have to be compared before the first value
    // is written.
    for (const char16_t* name : names)
        EXPECT_EQ(Get(flow, name).boolVal, VARIANT_FALSE) << tessaly::com::toUtf8(name);
}

TEST_F(Options, DisplayWindowIsAlwaysModalAndTheNamingPageIsOpenedOnTheScanFiler) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(NewLegacy(flow), S_OK);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Image"), VARIANT_FALSE), E_INVALIDARG);
    // Empty text, not a typed FALSE, is the sign that the refused call stopped before making the
    // category.
    EXPECT_EQ(Text(Get(flow, u"Image/Compress")), u"") << "no category was made";
    EXPECT_NE(EventLog().find(R"("source":"XBSDK.VarnoFlowLgcy.1")"), std::string::npos)
        << "the refusal is reported to the event log:\n"
        << EventLog();
    ASSERT_EQ(
        flow->put_Property(CComBSTR(u"OverrdScanfileName/Fileformat_CustomPrefix"), CComVariant(u"Scan")),
        S_OK);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"OverrdScanfileName"), VARIANT_TRUE), E_NOTIMPL);
    EXPECT_EQ(Text(Get(flow, u"OverrdScanfileName/Fileformat_CustomPrefix")), u"Scan");
    // This key was never written, so its value shows that making the category fills in defaults
    // around the pending prefix.
    EXPECT_EQ(Text(Get(flow, u"OverrdScanfileName/Fileformat_DateFormat")), u"%m-%d-%Y");
    // Ocr is a known category with an error of its own, while an unknown name is an invalid
    // argument.
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Ocr"), VARIANT_TRUE), TLB_QVR_E_OCR_COMP);
    EXPECT_EQ(flow->DisplayWindow(1, CComBSTR(u"Elsewhere"), VARIANT_TRUE), E_INVALIDARG);
}

} // namespace
} // namespace draventh::testing
