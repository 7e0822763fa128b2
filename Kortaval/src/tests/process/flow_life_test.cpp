// The life of a flow through the collection of a running application object: added, shared by handlers,
// saved by the last of them, loaded again, and every call forwarded to its one flow object.
#include <gtest/gtest.h>

#include "flows_fixture.h"
#include "kortaval/flow_classes.h"
#include "test_flow.h"

namespace kortaval::testing {
namespace {

using FlowLife = FlowsProcess;

// Covers the state right after New: the element is there with one handler counted, but its
// flowdata is still empty because nothing has saved the flow yet.
TEST_F(FlowLife, NewWritesTheElementAndTheIdentifierTheFlowReports) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    // A GUID in braces has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38
    // characters.
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), u'{');
    const std::u16string element = FlowPath(id);
    EXPECT_EQ(CountOf(u"/casperon/flows/flow"), 1);
    EXPECT_EQ(Select(element + u"/@progid"), "Kortaval.TestFlow");
    EXPECT_EQ(Select(element + u"/@deleteonrevoke"), "false");
    EXPECT_EQ(Select(element + u"/@defaultflow"), "false");
    EXPECT_EQ(Select(element + u"/count"), "1");
    EXPECT_EQ(Select(element + u"/count/@persist"), "false");
    EXPECT_EQ(CountOf(element + u"/flowdata/*"), 0);
    EXPECT_EQ(CountOf(element + u"/@compile_stamp"), 1);
    // The attributes and children in the order New writes them.
    EXPECT_NE(
        Xml().find(R"(<flow progid="Kortaval.TestFlow" deleteonrevoke="false" defaultflow="false" id=")" +
                   tessaly::com::toUtf8(id) + "\""),
        std::string::npos)
        << Xml();
    // XPath positions start at 1, so these two lines fix flowdata as the first child and count as
    // the second.
    EXPECT_EQ(CountOf(element + u"/*[1][self::flowdata]"), 1);
    EXPECT_EQ(CountOf(element + u"/*[2][self::count]"), 1);
}

// Adding a second flow must not redirect the first handler. The test changes and persists through
// the first handler only, then looks for the change in both elements.
TEST_F(FlowLife, TheFirstHandlerStaysBoundToItsFlowWhenFlowsAreAddedAfterIt) {
    CComPtr<IVarnoXBFlow> first, second;
    ASSERT_EQ(New(first), S_OK);
    ASSERT_EQ(New(second), S_OK);
    const std::u16string firstId = IdOf(first), secondId = IdOf(second);
    EXPECT_NE(firstId, secondId);
    EXPECT_NE(InstanceOf(first), InstanceOf(second));
    ASSERT_EQ(first->put_Property(CComBSTR(u"Name"), CComVariant(u"first")), S_OK);
    CComPtr<IVarnoXBFlowInternal> internal;
    ASSERT_EQ(first->QueryInterface(&internal), S_OK);
    ASSERT_EQ(internal->Persist(), S_OK);
    EXPECT_EQ(Select(FlowPath(firstId) + u"/flowdata/prop[@name='Name']"), "first");
    // Nothing has persisted the second flow, so a value here would mean that the first handler had
    // written to the wrong element.
    EXPECT_EQ(Select(FlowPath(secondId) + u"/flowdata/prop[@name='Name']"), "<none>");
    EXPECT_EQ(CountOf(FlowPath(firstId)), 1);
    EXPECT_EQ(CountOf(FlowPath(secondId)), 1);
    // The flow added first also stays first in document order.
    EXPECT_EQ(Select(u"/casperon/flows/flow[1]/@id"), tessaly::com::toUtf8(firstId));
}

// Follows the count through 1, 2, 1 and 0. Settings are written only on the last step, and a
// handler taken after that has to get them back from the document through a new flow object.
TEST_F(FlowLife, HandlersShareOneFlowObjectAndTheLastSavesItsSettings) {
    CComPtr<IVarnoXBFlow> first, second;
    ASSERT_EQ(New(first), S_OK);
    const std::u16string id = IdOf(first);
    ASSERT_EQ(Item(CComVariant(id.c_str()), second), S_OK);
    EXPECT_NE(first.p, second.p);
    EXPECT_EQ(InstanceOf(first), InstanceOf(second));
    EXPECT_EQ(Select(FlowPath(id) + u"/count"), "2");
    // Set through the second handler and saved by the release of the first, so the 95 found later
    // shows that both worked on one flow object.
    ASSERT_EQ(second->put_Property(CComBSTR(u"Image/Quality"), CComVariant(95)), S_OK);

    second.Release();
    // Read through Eventually, so the test does not demand that the lower count is visible the
    // moment Release returns.
    EXPECT_EQ(Eventually(FlowPath(id) + u"/count", "1"), "1");
    // One handler is left, so the changed quality must not have been written yet.
    EXPECT_EQ(CountOf(FlowPath(id) + u"/flowdata/*"), 0);
    // Taken while the handler still exists, to be compared with the instance of the flow object
    // made later.
    const std::string instance = InstanceOf(first);
    first.Release();

    const std::u16string element = FlowPath(id);
    EXPECT_EQ(Eventually(element + u"/count", "0"), "0");
    EXPECT_EQ(Select(element + u"/@desc"), "Test flow");
    EXPECT_EQ(Select(element + u"/@last_used"), "01/02/2024 10:00:00");
    // The slashes in a setting's key become nesting: for Image/Metadata/EmbedMetadata the first
    // two parts are categories and the last is the prop.
    EXPECT_EQ(Select(element + u"/flowdata/category[@name='Image']/category[@name='Metadata']/"
                               u"prop[@name='EmbedMetadata']"),
              "true");
    EXPECT_EQ(Select(element + u"/flowdata/category[@name='Image']/prop[@name='Quality']"), "95");
    EXPECT_EQ(Select(element + u"/flowdata/prop[@name='Name']"), "test flow");
    // The test flow does write these reserved names when it saves, so the checks show that they
    // are kept out of the settings. The description and the time appear as attributes of the
    // element instead.
    EXPECT_EQ(CountOf(u"//*[@name='_FlowStyleSheet']"), 0);
    EXPECT_EQ(CountOf(u"//*[@name='_FlowId' or @name='_FlowDescription' or @name='_FlowTimeLastUsed']"), 0);

    // A later handler makes a new flow object and loads it with what was saved.
    CComPtr<IVarnoXBFlow> again;
    ASSERT_EQ(Item(CComVariant(id.c_str()), again), S_OK);
    EXPECT_NE(InstanceOf(again), instance);
    EXPECT_EQ(IdOf(again), id);
    CComVariant quality, embed;
    ASSERT_EQ(again->get_Property(CComBSTR(u"Image/Quality"), &quality), S_OK);
    // The document shows the value as the text 95. The type is back because the flow asks for
    // VT_I4 when it loads.
    EXPECT_EQ(quality.vt, VT_I4);
    EXPECT_EQ(quality.lVal, 95);
    ASSERT_EQ(again->get_Property(CComBSTR(u"Image/Metadata/EmbedMetadata"), &embed), S_OK);
    EXPECT_EQ(embed.vt, VT_BOOL);
    EXPECT_EQ(embed.boolVal, VARIANT_TRUE);
    EXPECT_EQ(Select(element + u"/count"), "1");
}

// Unlike the release of the last handler, Persist saves while the flow stays in use: the count
// remains 1 and the instance is the same before and after.
TEST_F(FlowLife, PersistWritesTheLiveSettingsAndKeepsTheFlowObject) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::u16string id = IdOf(flow);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"Name"), CComVariant(u"persisted")), S_OK);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"_FlowDescription"), CComVariant(u"described")), S_OK);
    CComPtr<IVarnoXBFlowInternal> internal;
    ASSERT_EQ(flow->QueryInterface(&internal), S_OK);
    const std::string instance = InstanceOf(flow);
    ASSERT_EQ(internal->Persist(), S_OK);
    EXPECT_EQ(Select(FlowPath(id) + u"/flowdata/prop[@name='Name']"), "persisted");
    EXPECT_EQ(Select(FlowPath(id) + u"/@desc"), "described");
    EXPECT_EQ(Select(FlowPath(id) + u"/count"), "1");
    EXPECT_EQ(InstanceOf(flow), instance);
}

// Calls that the flow logs are checked through the calls file, and the others through answers
// built from their arguments or from the flow's state.
TEST_F(FlowLife, EveryFlowCallButParentReachesTheFlowObject) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    const std::string instance = InstanceOf(flow);
    // The window 7 and the cookie 3 differ, so exchanged arguments would show in the logged line.
    ASSERT_EQ(flow->Execute(CComBSTR(u"/scan/a.pdf"), CComBSTR(u"/scan/a.XML"), 7, 3, VARIANT_TRUE, nullptr),
              S_OK);
    ASSERT_EQ(flow->DisplayWindow(9, CComBSTR(u"Image"), VARIANT_FALSE), S_OK);
    ASSERT_EQ(flow->SetProperties(CComVariant(u"Extra"), CComVariant(u"value")), S_OK);
    // The whole list is compared, so a call forwarded twice or in another order fails as well.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Execute\t" + instance +
                                                     "\t/scan/a.pdf\t/scan/a.XML\t7\t3\tkeep\tnocallback",
                                                 "DisplayWindow\t" + instance + "\t9\tImage\tmodeless",
                                                 "SetProperties\t" + instance + "\tExtra"}));
    CComBSTR output, html;
    ASSERT_EQ(flow->GetOutputFilePath(&output), S_OK);
    EXPECT_EQ(output.utf8(), "/scan/a.pdf");
    ASSERT_EQ(flow->GetHTMLDisplay(4, CComBSTR(u"Mail"), &html), S_OK);
    EXPECT_EQ(html.utf8(), "<p>4 Mail</p>");
    CComVariant names, values, extra;
    ASSERT_EQ(flow->GetProperties(CComBSTR(u"query"), &names, &values), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(names.bstrVal)), u"query");
    // Reads back what SetProperties stored, since its logged line does not contain the value.
    ASSERT_EQ(flow->get_Property(CComBSTR(u"Extra"), &extra), S_OK);
    EXPECT_EQ(std::u16string(tessaly::com::view(extra.bstrVal)), u"value");
    qvrFlowCaps caps{};
    ASSERT_EQ(flow->GetCaps(&caps), S_OK);
    EXPECT_EQ(static_cast<int>(caps), 3);
    // Placed after the comparison of the calls. The flow's own E_FAIL has to reach the caller
    // unchanged.
    FailIn({"Execute"});
    EXPECT_EQ(flow->Execute(CComBSTR(u"/scan/b.pdf"), CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr), E_FAIL);

    // Parent is the handler's own: the collection that made it.
    CComPtr<IDispatch> parent;
    ASSERT_EQ(flow->get_Parent(&parent), S_OK);
    CComPtr<IVarnoXBFlows> collection;
    ASSERT_EQ(parent->QueryInterface(&collection), S_OK);
    // Two interface pointers to one object may differ, so identity is decided by comparing the
    // IUnknown of each.
    EXPECT_TRUE(CComPtr<IUnknown>(collection).IsEqualObject(flows));
    EXPECT_EQ(flow->get_Parent(nullptr), E_POINTER);
}

// Asks the handler for interfaces beyond IVarnoXBFlow and checks the answers it gives about
// itself.
TEST_F(FlowLife, TheHandlerNamesItsClassAndTheObjectReferenceOfFlows) {
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(New(flow), S_OK);
    CComPtr<IPersist> persist;
    ASSERT_EQ(flow->QueryInterface(&persist), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    // This is the class of the handler and not CLSID_TestFlow, which the flow object behind it
    // would report.
    EXPECT_EQ(clsid, CLSID_VarnoXBFlowHandler);
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    ASSERT_EQ(flow->QueryInterface(&marker), S_OK);
    CComBSTR reference;
    ASSERT_EQ(marker->GetObjectRef(&reference), S_OK);
    // The %id% is expected literally: the reference is a pattern for flows in general and does not
    // contain this flow's identifier.
    EXPECT_EQ(reference.utf8(), "/casperon/flows/flow[@id='%id%']");
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(flow->QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVarnoXBFlow), S_OK);
    // S_FALSE is a success code as well, so the exact value is compared; a SUCCEEDED check could
    // not tell the two answers apart.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPropertyBag), S_FALSE);
}

} // namespace
} // namespace kortaval::testing
