// The states of a flow in the collection: selection by position and identifier, removal while handlers live
// or while profiles use the flow, the default flow, and what a refused New leaves.
#include <gtest/gtest.h>

#include "com/enumvariant.h"
#include "com/errorinfo.h"
#include "com/guidtext.h"
#include "flows_fixture.h"
#include "test_flow.h"

namespace kortaval::testing {
namespace {

using States = FlowsProcess;
using Codes = std::vector<std::string>;

// The tests drive the flows collection through its COM interface and then query the XML document
// behind it, so each result is checked together with the state it leaves. They start from a
// document built of saved flows and profiles, or from a flow made by New. Recorded returns the
// error codes of the latest failed call, the cause first and the code of the called method last.
// The effect of a direct call is read at once with Select, but a handler count falls some time
// after a Release, so those checks wait with Eventually.
constexpr char kNotFound[] = "0x82150901";
// Item adds this code after the cause, so a failed lookup records kNotFound and then kItem.
constexpr char kItem[] = "0x82150903";

TEST_F(States, RemoveUnderLiveHandlersRevokesAndTheLastHandlerDeletes) {
    CComPtr<IVarnoXBFlow> first, second;
    ASSERT_EQ(New(first), S_OK);
    const std::u16string id = IdOf(first);
    ASSERT_EQ(Item(CComVariant(id.c_str()), second), S_OK);
    // Two handlers are live, so Remove succeeds but only marks the element with deleteonrevoke;
    // deleting it now would take the flow away from its holders.
    ASSERT_EQ(flows->Remove(CComVariant(id.c_str())), S_OK);
    LONG count = -1;
    ASSERT_EQ(flows->get_Count(&count), S_OK);
    // The count leaves revoked flows out: it is 0 although the element is still in the document.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Select(FlowPath(id) + u"/@deleteonrevoke"), "true");

    CComPtr<IVarnoXBFlow> refused;
    EXPECT_EQ(Item(CComVariant(id.c_str()), refused), TLB_QVR_E_NOTEXIST);
    EXPECT_EQ(Recorded(), (Codes{kNotFound, kItem}));
    // Positions are counted over the flows that are not revoked, so position 1 finds nothing
    // either.
    EXPECT_EQ(Item(CComVariant(1), refused), TLB_QVR_E_NOTEXIST);
    // Whoever still holds a handler can go on using a revoked flow, and saving the live flows must
    // not trip over it.
    EXPECT_EQ(first->Execute(CComBSTR(u"/scan/a.pdf"), CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr), S_OK);
    EXPECT_EQ(flows->PersistFlowsToXML(), S_OK);

    second.Release();
    // The first of two releases takes the count from 2 to 1 and must leave the element; only the
    // second one may delete it.
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    first.Release();
    EXPECT_EQ(Eventually(FlowPath(id) + u"/@id", "<none>"), "<none>");
    EXPECT_EQ(CountOf(u"//flow"), 0);
}

TEST_F(States, RemoveOfAFlowThatAProfileNamesChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(
        RestoreDocument(Document(SavedFlow("{A}") + SavedFlow("{B}"), ProfileUsing("{A}"))));
    const std::string before = Xml();
    // Both selections name {A}, once by identifier and once by position, and both must meet the
    // check for profiles that use the flow.
    for (const CComVariant& selection : {CComVariant(u"{A}"), CComVariant(1)}) {
        EXPECT_EQ(flows->Remove(selection), TLB_QVR_E_REFERENCEEXISTS);
        EXPECT_EQ(Recorded(), (Codes{"0x82150900", "0x82150908"}));
    }
    // The whole document is compared, so even a deleteonrevoke mark set before the refusal would
    // show.
    EXPECT_EQ(Xml(), before);
}

TEST_F(States, RemoveDecidesByTheLiveHandlersNotByTheCountText) {
    // After a reload the count is empty; a stale text counts nothing either.
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(SavedFlow("{A}") + SavedFlow("{B}", "3"))));
    ASSERT_EQ(flows->Remove(CComVariant(u"{A}")), S_OK);
    // If the stored "3" were believed, {B} would only be marked as revoked and one flow element
    // would remain below.
    ASSERT_EQ(flows->Remove(CComVariant(u"{B}")), S_OK);
    EXPECT_EQ(CountOf(u"//flow"), 0);
}

TEST_F(States, RemoveAllRemovesIdleFlowsRevokesLiveOnesAndSkipsUsedAndRevokedOnes) {
    // The arguments of SavedFlow are the identifier, the count text and the deleteonrevoke mark,
    // so {A} and {B} start idle, {C} is used by a profile and {D} is already revoked.
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(
        SavedFlow("{A}", "0") + SavedFlow("{B}") + SavedFlow("{C}", "0") + SavedFlow("{D}", "1", "true"),
        ProfileUsing("{C}"))));
    CComPtr<IVarnoXBFlow> live;
    // Item opens a handler, which makes {B} live in spite of its empty count text.
    ASSERT_EQ(Item(CComVariant(u"{B}"), live), S_OK);
    ASSERT_EQ(flows->RemoveAll(), S_OK);
    EXPECT_EQ(Select(FlowPath(u"{A}") + u"/@id"), "<none>");
    EXPECT_EQ(Select(FlowPath(u"{B}") + u"/@deleteonrevoke"), "true");
    // A used flow is passed over without a mark and without an error, where Remove on the same
    // flow would return TLB_QVR_E_REFERENCEEXISTS.
    EXPECT_EQ(Select(FlowPath(u"{C}") + u"/@deleteonrevoke"), "false");
    EXPECT_EQ(Select(FlowPath(u"{D}") + u"/@deleteonrevoke"), "true");
    LONG count = -1;
    ASSERT_EQ(flows->get_Count(&count), S_OK);
    // Three elements are left, but {B} and {D} are revoked, so only {C} is counted.
    EXPECT_EQ(count, 1);
    live.Release();
    EXPECT_EQ(Eventually(FlowPath(u"{B}") + u"/@id", "<none>"), "<none>");

    // Every flow left is used or revoked: nothing changes.
    const std::string before = Xml();
    ASSERT_EQ(flows->RemoveAll(), S_OK);
    EXPECT_EQ(Xml(), before);
}

// The children are taken in document order and nothing is rolled back: {A} is gone before the
// comment node stops the walk, and {B} behind it is never reached.
TEST_F(States, RemoveAllStopsAtAChildThatIsNoFlowAndKeepsWhatItDid) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(SavedFlow("{A}") + "<!--note-->" + SavedFlow("{B}"))));
    EXPECT_EQ(flows->RemoveAll(), TLB_QVR_E_XML_ERR);
    EXPECT_EQ(Recorded(), (Codes{"0x82150909"}));
    EXPECT_EQ(Select(FlowPath(u"{A}") + u"/@id"), "<none>");
    EXPECT_EQ(Select(FlowPath(u"{B}") + u"/@id"), "{B}");
}

// The revoked {R} takes no position, so {A} is 1, {B} is 2 and the flow whose identifier is "2" is
// 3.
TEST_F(States, PositionsCountFromOneAndADigitStringIsAPosition) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(
        Document(SavedFlow("{A}") + SavedFlow("{R}", "1", "true") + SavedFlow("{B}") + SavedFlow("2"))));
    CComPtr<IVarnoXBFlow> flow;
    // A position below one is a wrong argument, while one past the end, such as 4 of 3, is a flow
    // that does not exist; the cause codes differ in the same way.
    for (const int position : {0, -1}) {
        EXPECT_EQ(Item(CComVariant(position), flow), E_INVALIDARG) << position;
        EXPECT_EQ(Recorded(), (Codes{"0x80070057", kItem}));
    }
    EXPECT_EQ(Item(CComVariant(4), flow), TLB_QVR_E_NOTEXIST);
    EXPECT_EQ(Recorded(), (Codes{kNotFound, kItem}));
    // An object is neither a position nor an identifier, so its type alone makes the argument
    // invalid.
    EXPECT_EQ(Item(CComVariant(static_cast<IDispatch*>(nullptr)), flow), E_INVALIDARG);
    // The text "2" is read as position 2 and gives {B}. The flow with the identifier "2" can be
    // reached only by its position, 3.
    ASSERT_EQ(Item(CComVariant(u"2"), flow), S_OK);
    EXPECT_EQ(IdOf(flow), u"{B}");
    ASSERT_EQ(Item(CComVariant(3), flow), S_OK);
    EXPECT_EQ(IdOf(flow), u"2");
    EXPECT_EQ(Item(CComVariant(u"{R}"), flow), TLB_QVR_E_NOTEXIST);
    LONG count = -1;
    ASSERT_EQ(flows->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(flows->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(flows->Save(CComBSTR(u"flows.xml"), VARIANT_TRUE), E_NOTIMPL);
}

TEST_F(States, TheDefaultFlowIsChosenByPositionOrIdentifierAndClearedByNothing) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(SavedFlow("{A}") + SavedFlow("{B}"))));
    const auto defaultFlow = [&] {
        // The value starts as a number, so a getter that left it untouched would fail the type
        // check below.
        CComVariant value(42);
        EXPECT_EQ(flows->get_DefaultFlow(&value), S_OK);
        EXPECT_EQ(value.vt, VT_BSTR);
        return value.vt == VT_BSTR ? tessaly::com::toUtf8(tessaly::com::view(value.bstrVal)) : "<not text>";
    };
    // Having no default flow is no error: the getter succeeds with an empty text.
    EXPECT_EQ(defaultFlow(), "");
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(2)), S_OK);
    EXPECT_EQ(defaultFlow(), "{B}");
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(u"{A}")), S_OK);
    EXPECT_EQ(defaultFlow(), "{A}");
    // Choosing {A} must also take the mark from {B}; two marked flows would leave the default
    // ambiguous.
    EXPECT_EQ(CountOf(u"//flow[@defaultflow='true']"), 1);
    // Choosing the present default again must keep it, which guards against clearing the old mark
    // after setting the new one.
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(u"{A}")), S_OK);
    EXPECT_EQ(defaultFlow(), "{A}");
    // Zero clears the default here, although Item refuses it as a position.
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(0)), S_OK);
    EXPECT_EQ(defaultFlow(), "");
    // Sets a default again so that the empty text in the next call has something to clear.
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(1)), S_OK);
    ASSERT_EQ(flows->put_DefaultFlow(CComVariant(u"")), S_OK);
    EXPECT_EQ(defaultFlow(), "");
    // Clearing writes "false" on both flows instead of taking the attribute away.
    EXPECT_EQ(CountOf(u"//flow[@defaultflow='false']"), 2);
    EXPECT_EQ(flows->put_DefaultFlow(CComVariant(-1)), E_INVALIDARG);
    EXPECT_EQ(Recorded(), (Codes{"0x80070057", "0x8215090b"}));
    EXPECT_EQ(flows->put_DefaultFlow(CComVariant(3)), TLB_QVR_E_NOTEXIST);
    EXPECT_EQ(flows->get_DefaultFlow(nullptr), E_POINTER);
}

TEST_F(States, ARefusedNewLeavesTheDocumentAsItWas) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(SavedFlow("{A}"))));
    const std::string before = Xml();
    CComPtr<IVarnoXBFlow> flow;
    // An unknown name, a class identifier cut short and an empty text all fail in the same way,
    // with the cause first and the code of New after it.
    for (const char16_t* unknown : {u"Nobody.Flow", u"{5D0C7E1A", u""}) {
        EXPECT_EQ(New(flow, unknown), TLB_QVR_E_INVALIDPROGID);
        EXPECT_EQ(Recorded(), (Codes{"0x82150922", "0x82150907"}));
    }
    // This identifier gives another result and another cause code, while the closing code of New
    // stays the same.
    EXPECT_EQ(New(flow, kTestNotAFlowProgId), E_INVALIDARG);
    EXPECT_EQ(Recorded(), (Codes{"0x82150906", "0x82150907"}));
    EXPECT_EQ(Xml(), before);
}

TEST_F(States, AFlowThatCannotStartLeavesNoElementBehind) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(SavedFlow("{A}"))));
    const std::string before = Xml();
    CComPtr<IVarnoXBFlow> flow;
    // The flow now fails inside New, so New has to undo what it has already put into the document.
    FailIn({"InitNew"});
    EXPECT_EQ(New(flow), TLB_QVR_E_OBJCREATION);
    const Codes initNew = Recorded();
    ASSERT_GE(initNew.size(), 3u) << ::testing::PrintToString(initNew);
    // Only the last three codes are fixed, because deeper layers may record some of their own
    // before them.
    EXPECT_EQ(Codes(initNew.end() - 3, initNew.end()), (Codes{"0x82150920", "0x82150902", "0x82150907"}));
    FailIn({"ID"});
    EXPECT_EQ(New(flow), TLB_QVR_E_OBJCREATION);
    const Codes id = Recorded();
    // Here only the presence of the code is checked, not its place among the others.
    EXPECT_NE(std::find(id.begin(), id.end(), "0x8215091d"), id.end());
    EXPECT_EQ(Xml(), before);
    FailIn({});
    // Every flow can still be listed.
    CComPtr<IUnknown> enumerator;
    ASSERT_EQ(flows->get__NewEnum(&enumerator), S_OK);
    ASSERT_EQ(Item(CComVariant(1), flow), S_OK);
    EXPECT_EQ(IdOf(flow), u"{A}");
}

TEST_F(States, NewKeepsAClassIdentifierAsItWasGiven) {
    const std::u16string clsid = tessaly::com::formatGuid16(CLSID_TestFlow);
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow, clsid.c_str()), S_OK);
    // The progid attribute keeps the text the caller passed; it is not turned into the ProgID of
    // the class.
    EXPECT_EQ(Select(FlowPath(IdOf(flow)) + u"/@progid"), tessaly::com::toUtf8(clsid));
}

TEST_F(States, TheEnumeratorHoldsAHandlerOfEveryListedFlow) {
    CComPtr<IUnknown> empty;
    ASSERT_EQ(flows->get__NewEnum(&empty), S_OK);
    CComPtr<IEnumVARIANT> none;
    ASSERT_EQ(empty->QueryInterface(&none), S_OK);
    CComVariant item;
    // With nothing to list, Next returns S_FALSE at once. COM lets the fetched count be null when
    // one item is asked for.
    EXPECT_EQ(none->Next(1, &item, nullptr), S_FALSE);

    ASSERT_NO_FATAL_FAILURE(
        RestoreDocument(Document(SavedFlow("{A}") + SavedFlow("{R}", "", "true") + SavedFlow("{B}"))));
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(flows->get__NewEnum(&unknown), S_OK);
    CComPtr<IEnumVARIANT> enumerator;
    ASSERT_EQ(unknown->QueryInterface(&enumerator), S_OK);
    // Both counts are 1 before the first Next, so get__NewEnum itself opens the handlers.
    EXPECT_EQ(Select(FlowPath(u"{A}") + u"/count"), "1");
    EXPECT_EQ(Select(FlowPath(u"{B}") + u"/count"), "1");
    std::vector<std::u16string> ids;
    // Next writes over the variant without releasing what it holds. Without the Clear each round
    // would leak a handler, and the counts could not fall to 0 at the end.
    for (CComVariant next; enumerator->Next(1, &next, nullptr) == S_OK; next.Clear()) {
        ASSERT_EQ(next.vt, VT_DISPATCH);
        CComPtr<IVarnoXBFlow> flow;
        ASSERT_EQ(next.pdispVal->QueryInterface(&flow), S_OK);
        ids.push_back(IdOf(flow));
    }
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"{A}", u"{B}"}));
    // Both pointers hold the same enumerator, so its handlers are let go only after the second
    // release.
    enumerator.Release();
    unknown.Release();
    EXPECT_EQ(Eventually(FlowPath(u"{A}") + u"/count", "0"), "0");
    EXPECT_EQ(Eventually(FlowPath(u"{B}") + u"/count", "0"), "0");
}

TEST_F(States, PersistFlowsToXmlSavesTheLiveFlowsOnly) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(Document(SavedFlow("{A}"))));
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    // The new name is held by the flow object until PersistFlowsToXML writes it under flowdata.
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Name"), CComVariant(u"live")), S_OK);
    const std::string idle = Select(FlowPath(u"{A}"));
    ASSERT_EQ(flows->PersistFlowsToXML(), S_OK);
    EXPECT_EQ(Select(FlowPath(id) + u"/flowdata/prop[@name='Name']"), "live");
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    // The count is still empty, so saving did not open a handler on the idle flow.
    EXPECT_EQ(Select(FlowPath(u"{A}") + u"/count"), "");
    EXPECT_EQ(Select(FlowPath(u"{A}")), idle);
    // No flow process was started for the idle flow.
    EXPECT_EQ(Calls().size(), 0u);

    // The failure of one live flow must come back from the whole call, with a code from each layer
    // it passes.
    FailIn({"Save"});
    EXPECT_EQ(flows->PersistFlowsToXML(), TLB_QVR_E_INVALIDOBJ);
    const Codes codes = Recorded();
    ASSERT_GE(codes.size(), 4u) << ::testing::PrintToString(codes);
    EXPECT_EQ(Codes(codes.end() - 4, codes.end()),
              (Codes{"0x8215090d", "0x8215090f", "0x82150910", "0x82150911"}));
}

TEST_F(States, EveryMethodFailsOnceTheCollectionsElementHasGone) {
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(R"(<casperon version="3.2.10.0"><profiledata/></casperon>)"));
    LONG count = -1;
    EXPECT_EQ(flows->get_Count(&count), TLB_QVR_E_INVALIDOBJ);
    // The missing element is the same cause in each method, and only the second code tells which
    // method failed.
    EXPECT_EQ(Recorded(), (Codes{"0x82151102", "0x82150904"}));
    CComPtr<IVarnoXBFlow> flow;
    EXPECT_EQ(New(flow), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(Recorded(), (Codes{"0x82151102", "0x82150907"}));
    EXPECT_EQ(flows->RemoveAll(), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(flows->PersistFlowsToXML(), TLB_QVR_E_INVALIDOBJ);
    // The codes of the RemoveAll before it are not in the list: each call starts its records
    // afresh.
    EXPECT_EQ(Recorded(), (Codes{"0x82151102", "0x82150911"}));
    CComVariant none;
    EXPECT_EQ(flows->get_DefaultFlow(&none), TLB_QVR_E_INVALIDOBJ);
    // Save and get_Parent do not need the element, so they answer as they do with a complete
    // document.
    EXPECT_EQ(flows->Save(CComBSTR(u""), VARIANT_FALSE), E_NOTIMPL);
    CComPtr<IDispatch> parent;
    EXPECT_EQ(flows->get_Parent(&parent), S_OK);
    // COM promises equal pointers for one object only on IUnknown, so the parent is compared
    // through that interface.
    EXPECT_TRUE(CComPtr<IUnknown>(parent).IsEqualObject(application));
}

TEST_F(States, TheRecordsCarryTheTextsOfTheMessageTableAndTheCollectionAsSource) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(Item(CComVariant(u"{none}"), flow), TLB_QVR_E_NOTEXIST);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the error object and clears it for the thread, so it can be read
    // only once.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR source, description;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_EQ(source.utf8(), "XBSDK.VarnoXBFlows.1");
    const std::string text = description.utf8();
    const auto missing = text.find("The flow handler can not be found as an item in Flows collection.");
    const auto item = text.find("Flows collection Item property fail.");
    EXPECT_NE(missing, std::string::npos) << text;
    EXPECT_NE(item, std::string::npos) << text;
    // The description joins the texts in the order of the codes, the cause before the method that
    // failed.
    EXPECT_LT(missing, item);
    const std::string events = EventLog();
    EXPECT_NE(events.find("XBSDK.VarnoXBFlows.1"), std::string::npos) << events;
    EXPECT_NE(events.find("Flows collection Item property fail. (0x82150903)"), std::string::npos) << events;
}

TEST_F(States, IdentifiersWithQuotesAreComparedAsTheyStand) {
    // Compared unquoted, the first would match any profile's value; the second needs both kinds of quote.
    const std::string anyValue = "x' or '1'='1", bothQuotes = R"(q'"q)";
    // The parser turns the entities into the plain characters q'"q, the value that bothQuotes
    // holds.
    ASSERT_NO_FATAL_FAILURE(
        RestoreDocument(Document(SavedFlow(anyValue) + SavedFlow("q&apos;&quot;q"),
                                 ProfileUsing("other") + ProfileUsing("q&apos;&quot;q"))));
    // An XPath 1.0 literal cannot hold both kinds of quote, yet the flow must still be found and
    // its use by the second profile noticed.
    EXPECT_EQ(flows->Remove(CComVariant(CComBSTR(std::string_view(bothQuotes)))), TLB_QVR_E_REFERENCEEXISTS);
    // No profile names this flow, so it goes; read as part of a condition, its text would have
    // matched the profiles and blocked the removal.
    ASSERT_EQ(flows->Remove(CComVariant(CComBSTR(std::string_view(anyValue)))), S_OK);
    EXPECT_EQ(CountOf(u"//flow"), 1);
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(Item(CComVariant(1), flow), S_OK);
    EXPECT_EQ(tessaly::com::toUtf8(IdOf(flow)), bothQuotes);
}

TEST_F(States, AHostileIdentifierFindsNothingAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(
        RestoreDocument(Document(SavedFlow("{A}", "", "false", "true") + SavedFlow("{B}"))));
    const std::string before = Xml();
    // Read as part of a path, the first two would add other nodes to the result, and the third
    // would match both flows because their identifiers differ from x. As plain values they match
    // nothing.
    for (const CComVariant& hostile :
         {CComVariant(uR"(x"]|//*|//flow[@id="x)"), CComVariant(uR"(x']|//*|//flow[@id='x)"),
          CComVariant(uR"(x' or @id!='x)")}) {
        CComPtr<IVarnoXBFlow> flow;
        EXPECT_EQ(Item(hostile, flow), TLB_QVR_E_NOTEXIST);
        EXPECT_EQ(flows->Remove(hostile), TLB_QVR_E_NOTEXIST);
        EXPECT_EQ(flows->put_DefaultFlow(hostile), TLB_QVR_E_NOTEXIST);
    }
    EXPECT_EQ(Xml(), before);
    CComVariant current;
    ASSERT_EQ(flows->get_DefaultFlow(&current), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(current.bstrVal)), u"{A}");
}

} // namespace
} // namespace kortaval::testing
