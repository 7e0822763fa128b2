// The handler's settings bag as a flow object and a client use it, and flow elements whose settings cannot
// be read or written.
#include <gtest/gtest.h>

#include "com/persist.h"
#include "flows_fixture.h"

namespace kortaval::testing {
namespace {

using Settings = FlowsProcess;
using Codes = std::vector<std::string>;

// The tail of the records, for tests that do not care what came before. With three codes and n = 2
// it gives the second and third; with fewer than n it gives them all, so the comparison fails
// instead of reading out of range.
Codes Last(const Codes& codes, std::size_t n) {
    return codes.size() < n ? codes : Codes(codes.end() - static_cast<std::ptrdiff_t>(n), codes.end());
}

// IPropertyBag::Read takes the wanted type from the vt of the variant passed in, so a read needs a
// variant with a type but no value yet.
CComVariant Typed(VARTYPE type) {
    CComVariant value;
    value.vt = type;
    return value;
}

TEST_F(Settings, TheBagConvertsTextsToTheTypeTheReaderAsksFor) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(flow->QueryInterface(&bag), S_OK);
    // Each value is written in one type and read back below in another, to pin down the conversion
    // and its failures.
    CComVariant yes(u"yes"), blank(u""), minus(-7), empty;
    ASSERT_EQ(bag->Write(u"answer", &yes), S_OK);
    ASSERT_EQ(bag->Write(u"blank", &blank), S_OK);
    ASSERT_EQ(bag->Write(u"minus", &minus), S_OK);
    ASSERT_EQ(bag->Write(u"nothing", &empty), S_OK);
    EXPECT_EQ(empty.vt, VT_EMPTY);

    CComVariant read = Typed(VT_BOOL);
    // The text yes does not convert to a boolean, so the read fails although the key exists.
    EXPECT_EQ(bag->Read(u"answer", &read, nullptr), E_FAIL);
    EXPECT_EQ(Recorded(), (Codes{"0x82150915"}));
    read = Typed(VT_BOOL);
    // Preset to true, so that the false expected below can only come from the read: a blank text
    // counts as false.
    read.boolVal = VARIANT_TRUE;
    ASSERT_EQ(bag->Read(u"blank", &read, nullptr), S_OK);
    EXPECT_EQ(read.vt, VT_BOOL);
    EXPECT_EQ(read.boolVal, VARIANT_FALSE);
    read = Typed(VT_UI4);
    ASSERT_EQ(bag->Read(u"minus", &read, nullptr), S_OK);
    // The text -7 wraps around to an unsigned value: 2^32 - 7 = 4294967289 = 0xFFFFFFF9.
    EXPECT_EQ(read.ulVal, 0xFFFFFFF9u);
    // The variant already holds a text, which sets the type to VT_BSTR and shows that the old
    // content is replaced by the empty one.
    read = CComVariant(u"before");
    ASSERT_EQ(bag->Read(u"nothing", &read, nullptr), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(read.bstrVal)), u"");
    read = Typed(VT_EMPTY);
    EXPECT_EQ(bag->Read(u"blank", &read, nullptr), E_FAIL);
    read = Typed(VT_BSTR);
    EXPECT_EQ(bag->Read(u"missing", &read, nullptr), E_INVALIDARG);
    // Only the codes of the missing key appear. The failed read before it was not collected, and
    // its error information has been replaced.
    EXPECT_EQ(Recorded(), (Codes{"0x82150914", "0x82150915"}));

    CComVariant real = Typed(VT_R8);
    EXPECT_EQ(bag->Write(u"real", &real), E_FAIL);
    EXPECT_EQ(Recorded(), (Codes{"0x82150912"}));
    EXPECT_EQ(bag->Write(u"", &yes), E_INVALIDARG);
    EXPECT_EQ(bag->Read(u"", &read, nullptr), E_INVALIDARG);
}

TEST_F(Settings, TheStyleSheetIsNeverStoredSoALoadNeverFindsIt) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    // Releasing the only handler makes the server save the settings and let go of the flow object,
    // so the Item below has to load from the document.
    flow.Release();
    ASSERT_EQ(Eventually(FlowPath(id) + u"/count", "0"), "0");
    // Settings can be stored as named elements or as attributes, so both forms are checked.
    EXPECT_EQ(CountOf(FlowPath(id) + u"//*[@name='_FlowStyleSheet']"), 0);
    EXPECT_EQ(CountOf(FlowPath(id) + u"/@_FlowStyleSheet"), 0);
    ASSERT_EQ(Item(CComVariant(id.c_str()), flow), S_OK);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(flow->QueryInterface(&bag), S_OK);
    CComVariant sheet = Typed(VT_BSTR);
    EXPECT_EQ(bag->Read(u"_FlowStyleSheet", &sheet, nullptr), E_INVALIDARG);
    EXPECT_EQ(Recorded(), (Codes{"0x82150914", "0x82150915"}));
    CComVariant loaded = Typed(VT_BSTR), quality = Typed(VT_I4);
    // The other settings of the same load can be read, so the missing sheet is no sign of a load
    // that failed as a whole.
    ASSERT_EQ(bag->Read(u"_FlowId", &loaded, nullptr), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(loaded.bstrVal)), id);
    ASSERT_EQ(bag->Read(u"Image/Quality", &quality, nullptr), S_OK);
    EXPECT_EQ(quality.lVal, 80);
}

// The parameter is a settings key that put_Property accepts but that cannot be stored in the
// document.
class RefusedKey : public Settings, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(RefusedKey, FailsTheSaveOfTheSettings) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    ASSERT_EQ(flow->put_Property(CComBSTR(GetParam()), CComVariant(u"v")), S_OK);
    CComPtr<IVarnoXBFlowInternal> internal;
    ASSERT_EQ(flow->QueryInterface(&internal), S_OK);
    EXPECT_EQ(internal->Persist(), E_FAIL);
    EXPECT_EQ(Last(Recorded(), 2), (Codes{"0x8215090e", "0x8215090f"}));
    // Looks for v both as a name and as a text, so the refused value must not turn up anywhere
    // below the flow.
    EXPECT_EQ(CountOf(FlowPath(id) + u"//*[@name='v' or .='v']"), 0);
    // Its last release fails to save as well, and still counts the handler out.
    internal.Release();
    // The internal interface is a reference to the same handler, so only this second release is
    // the last one.
    flow.Release();
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "0"), "0");
}

// The keys have an empty step, a leading dot and a dot in the middle. Image/Quality shows that a
// slash separates steps, so these are the steps with no usable name.
INSTANTIATE_TEST_SUITE_P(Keys, RefusedKey, ::testing::Values(u"Image//Quality", u"./Name", u"a/./b"));

TEST_F(Settings, AKeyTheFlowNoLongerWritesKeepsItsLastValueForTheNextLoad) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    CComPtr<IVarnoXBFlowInternal> internal;
    ASSERT_EQ(flow->QueryInterface(&internal), S_OK);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Extra"), CComVariant(u"kept")), S_OK);
    ASSERT_EQ(internal->Persist(), S_OK);
    // An empty value takes the setting away from the running flow object, while the document still
    // holds kept from the Persist before.
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Extra"), CComVariant()), S_OK);
    internal.Release();
    flow.Release();
    ASSERT_EQ(Eventually(FlowPath(id) + u"/count", "0"), "0");
    // The save on the last release writes over what the flow object still has but does not delete
    // props that it no longer mentions.
    EXPECT_EQ(Select(FlowPath(id) + u"/flowdata/prop[@name='Extra']"), "kept");
    ASSERT_EQ(Item(CComVariant(id.c_str()), flow), S_OK);
    CComVariant extra;
    ASSERT_EQ(flow->get_Property(CComBSTR(u"Extra"), &extra), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(extra.bstrVal)), u"kept");
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BrokenCase {
    const char* name;
    const char* flow;
};

class BrokenElement : public Settings, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenElement, DoesNotLoad) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(GetParam().flow)));
    const std::string before = Xml();
    CComPtr<IVarnoXBFlow> flow;
    // Index 1 is the only flow in the restored document. The element is found, and the failure
    // comes from making its handler.
    EXPECT_EQ(Item(CComVariant(1), flow), TLB_QVR_E_OBJCREATION);
    // The records run from the cause outwards: the unreadable settings first, then the handler,
    // then the collection's own two.
    EXPECT_EQ(Last(Recorded(), 4), (Codes{"0x82150913", "0x82150920", "0x82150902", "0x82150903"}));
    // A handler that could not be made must leave no trace in the count.
    EXPECT_EQ(Select(u"//flow/count"), "");
    EXPECT_EQ(CountOf(u"//flow"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Elements, BrokenElement,
    ::testing::Values(
        BrokenCase{"WithoutDesc",
                   R"(<flow progid="Kortaval.TestFlow" deleteonrevoke="false" defaultflow="false" id="{A}" )"
                   R"(last_used="t"><flowdata/><count persist="false"/></flow>)"},
        BrokenCase{"WithoutLastUsed",
                   R"(<flow progid="Kortaval.TestFlow" deleteonrevoke="false" defaultflow="false" id="{A}" )"
                   R"(desc="d"><flowdata/><count persist="false"/></flow>)"},
        BrokenCase{"TwoPropsOfOneName",
                   R"(<flow progid="Kortaval.TestFlow" deleteonrevoke="false" defaultflow="false" id="{A}" )"
                   R"(desc="d" last_used="t"><flowdata><prop name="Name">1</prop><prop name="Name">2</prop>)"
                   R"(</flowdata><count persist="false"/></flow>)"}),
    [](const auto& test) { return std::string(test.param.name); });

// A flow that can be read but still gets no handler. The failing calls are handed to the test flow
// through FailIn and may be empty when the element alone is the cause.
struct RefusedCase {
    const char* name;
    std::string flow;
    std::vector<std::string> failing;
    Codes recorded; // the last records, up to the handler's own
};

class RefusedFlow : public Settings, public ::testing::WithParamInterface<RefusedCase> {};

// Like SavedFlow but with a free choice of class and no settings, for classes that are refused
// before any setting matters.
std::string FlowOfClass(const std::string& progId, const std::string& id) {
    return R"(<flow progid=")" + progId + R"(" deleteonrevoke="false" defaultflow="false" id=")" + id +
           R"(" desc="d" last_used="t"><flowdata/><count persist="false"/></flow>)";
}

TEST_P(RefusedFlow, GetsNoHandlerAndKeepsItsCount) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(GetParam().flow)));
    // Has to be written before Item, which starts the flow object. SetUp deletes the file again
    // for the next test.
    FailIn(GetParam().failing);
    CComPtr<IVarnoXBFlow> flow;
    EXPECT_EQ(Item(CComVariant(1), flow), TLB_QVR_E_OBJCREATION);
    Codes expected = GetParam().recorded;
    // The three outer records are the same for each case. LoadFails thus expects 0x82150916,
    // 0x82150920, 0x82150902, 0x82150903, and the last four records are compared.
    expected.insert(expected.end(), {"0x82150920", "0x82150902", "0x82150903"});
    EXPECT_EQ(Last(Recorded(), expected.size()), expected);
    EXPECT_EQ(Select(u"//flow/count"), "");
}

// The cases follow the making of a handler: the class is unknown, the class is no flow, its load
// fails, it gives no identifier, or the identifier is already taken.
INSTANTIATE_TEST_SUITE_P(
    Flows, RefusedFlow,
    ::testing::Values(RefusedCase{"UnknownClass", FlowOfClass("Nobody.Flow", "{A}"), {}, {"0x82150922"}},
                      RefusedCase{
                          "NoFlowClass", FlowOfClass("XBSDK.VarnoXBFlows", "{A}"), {}, {"0x82150410"}},
                      RefusedCase{"LoadFails", SavedFlow("{A}"), {"Load"}, {"0x82150916"}},
                      RefusedCase{"NoIdAfterTheLoad", SavedFlow("{A}"), {"ID"}, {"0x8215091e"}},
                      // The name is the collection's own registration.
                      RefusedCase{"IdentifierAlreadyRegistered", SavedFlow("flows"), {}, {"0x8215091a"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Settings, AFlowObjectMissingFromTheRegistryIsReportedAndItsLastHandlerStillCountsOut) {
    CComPtr<IVarnoXBFlow> first;
    ASSERT_EQ(New(first), S_OK);
    const std::u16string id = IdOf(first);
    CComPtr<IVarnoXBRegisterInternal> registry;
    ASSERT_EQ(application->QueryInterface(&registry), S_OK);
    // Takes the flow object out of the registry behind its handler's back, while the count in the
    // document still says 1.
    ASSERT_EQ(registry->RevokeXBObject(CComBSTR(id)), S_OK);
    CComPtr<IVarnoXBFlow> second;
    EXPECT_EQ(Item(CComVariant(id.c_str()), second), TLB_QVR_E_OBJCREATION);
    EXPECT_EQ(Last(Recorded(), 5),
              (Codes{"0x82150918", "0x82150919", "0x82150920", "0x82150902", "0x82150903"}));
    // The failed second handler neither added to the count nor reset it.
    EXPECT_EQ(Select(FlowPath(id) + u"/count"), "1");
    first.Release();
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "0"), "0");
    // The element with its description is still there after the last handler has gone, so the flow
    // itself is not lost.
    EXPECT_EQ(Select(FlowPath(id) + u"/@desc"), "Test flow");
}

} // namespace
} // namespace kortaval::testing
