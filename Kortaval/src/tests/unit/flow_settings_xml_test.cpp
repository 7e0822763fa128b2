// A flow's settings read from and written into its flow element.
#include "handler/flow_settings_xml.h"

#include <gtest/gtest.h>

#include <functional>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "xml/dom.h"

namespace kortaval {
namespace {

// Settings are loaded from a flow element into a bag and written from a bag into the element, and
// both directions are checked on small documents in a real DOM. A key of the bag is a path whose
// leading parts name categories and whose last part names the prop, while the reserved _Flow keys
// belong to attributes of the element. Load has to come first in a test, as it parses the text and
// sets the flow pointer that the other helpers and the tested functions use.
class FlowSettingsXml : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
    }
    void TearDown() override {
        // The DOM objects must go before CoUninitialize; left to the members' destructors, they
        // would be released after COM has shut down.
        flow.Release();
        document.Release();
        CoUninitialize();
    }
    void Load(std::string_view xml) {
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(xml), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE) << xml;
        CComPtr<IXMLDOMNode> node;
        // Takes the first child element whatever its name, so that a case can also hand over an
        // element that is no flow.
        ASSERT_EQ(document->selectSingleNode(CComBSTR(u"/flows/*[1]"), &node), S_OK);
        // The pointer must be empty before its address is passed below, or a second Load would
        // leak the first element.
        flow.Release();
        ASSERT_EQ(node->QueryInterface(&flow), S_OK);
    }
    std::string Xml() {
        CComBSTR xml;
        flow->get_xml(&xml);
        return xml.utf8();
    }
    static std::string Entries(const FlowSettingsBag& bag) {
        std::string text;
        for (const auto& [key, value] : bag.Entries())
            text += key + "=" + tessaly::com::toUtf8(value) + ";";
        return text;
    }
    // Turns a thrown ComError into its code, and S_OK means that nothing was thrown. Other
    // exceptions pass through and fail the test.
    static HRESULT Failure(const std::function<void()>& work) {
        try {
            work();
        } catch (const tessaly::com::ComError& error) {
            return error.hr();
        }
        return S_OK;
    }

    CComPtr<IXMLDOMDocument> document;
    CComPtr<IXMLDOMElement> flow;
};

TEST_F(FlowSettingsXml, LoadTakesTheAttributesAndEveryPropByItsPath) {
    Load(R"(<flows><flow id="{A}" desc="d" last_used="t" progid="p"><flowdata>
        <category name="Image"><prop name="Quality">80</prop>
            <category name="Metadata"><prop name="EmbedMetadata">true</prop></category></category>
        <prop name="Image">top</prop><prop name="Name"></prop>
        </flowdata><count persist="false">1</count></flow></flows>)");
    FlowSettingsBag bag;
    // Loading replaces the contents of the bag, so this key must be missing from the result.
    bag.Put("stale", u"x");
    LoadSettingsFromElement(flow, bag);
    // The prop "Image" and the category "Image" do not clash, since their keys are "Image" and
    // "Image/Quality". The progid and the count are not settings and stay out of the bag.
    EXPECT_EQ(Entries(bag),
              "Image=top;Image/Metadata/EmbedMetadata=true;Image/Quality=80;Name=;_FlowDescription=d;"
              "_FlowId={A};_FlowTimeLastUsed=t;");
}

struct BrokenCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* xml;
    HRESULT expected;
};

class BrokenElement : public FlowSettingsXml, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenElement, DoesNotLoad) {
    Load(GetParam().xml);
    FlowSettingsBag bag;
    EXPECT_EQ(Failure([&] { LoadSettingsFromElement(flow, bag); }), GetParam().expected);
}

// A missing attribute, flowdata or name is an XML error, a key met twice is E_FAIL, and an element
// other than flow is an invalid argument. Two separate categories "c" that each hold a prop "x"
// both give the key c/x, so they count as a repeat as well.
INSTANTIATE_TEST_SUITE_P(
    Elements, BrokenElement,
    ::testing::Values(
        BrokenCase{"WithoutDesc", R"(<flows><flow id="a" last_used="t"><flowdata/></flow></flows>)",
                   TLB_QVR_E_XML_ERR},
        BrokenCase{"WithoutLastUsed", R"(<flows><flow id="a" desc="d"><flowdata/></flow></flows>)",
                   TLB_QVR_E_XML_ERR},
        BrokenCase{"WithoutId", R"(<flows><flow desc="d" last_used="t"><flowdata/></flow></flows>)",
                   TLB_QVR_E_XML_ERR},
        BrokenCase{"WithoutFlowdata", R"(<flows><flow id="a" desc="d" last_used="t"/></flows>)",
                   TLB_QVR_E_XML_ERR},
        BrokenCase{
            "TwoPropsOfOneName",
            R"(<flows><flow id="a" desc="d" last_used="t"><flowdata><category name="c"><prop name="x">1</prop>)"
            R"(<prop name="x">2</prop></category></flowdata></flow></flows>)",
            E_FAIL},
        BrokenCase{
            "OneKeyInTwoCategories",
            R"(<flows><flow id="a" desc="d" last_used="t"><flowdata><category name="c"><prop name="x"/>)"
            R"(</category><category name="c"><prop name="x"/></category></flowdata></flow></flows>)",
            E_FAIL},
        BrokenCase{
            "PropWithoutName",
            R"(<flows><flow id="a" desc="d" last_used="t"><flowdata><prop>1</prop></flowdata></flow></flows>)",
            TLB_QVR_E_XML_ERR},
        BrokenCase{
            "CategoryWithoutName",
            R"(<flows><flow id="a" desc="d" last_used="t"><flowdata><category/></flowdata></flow></flows>)",
            TLB_QVR_E_XML_ERR},
        BrokenCase{"NoFlow", R"(<flows><other id="a" desc="d" last_used="t"><flowdata/></other></flows>)",
                   E_INVALIDARG}),
    [](const auto& test) { return std::string(test.param.name); });

FlowSettingsBag SavedSettings() {
    FlowSettingsBag bag;
    bag.Put("_FlowId", u"{B}");
    bag.Put("_FlowDescription", u"desc");
    bag.Put("_FlowTimeLastUsed", u"01/02/2024 10:00:00");
    // This key has no place in the element: the expected texts below show it neither written nor
    // loaded back.
    bag.Put("_FlowStyleSheet", u"flow.xsl");
    bag.Put("Image/Metadata/EmbedMetadata", u"true");
    bag.Put("Image/Quality", u"90");
    bag.Put("Image", u"top");
    return bag;
}

TEST_F(FlowSettingsXml, WriteMakesMissingCategoriesReusesPresentOnesAndKeepsWhatTheBagLacks) {
    Load(
        R"(<flows><flow id="" progid="p"><flowdata><category name="Image"><prop name="Quality">80</prop>)"
        R"(<prop name="Old">kept</prop></category></flowdata><count persist="false">1</count></flow></flows>)");
    // Quality changes from 80 to 90 in place, Metadata is made inside the present Image category,
    // and the prop "Image" is added beside that category. Old, progid and count are not in the bag
    // and stay as they were.
    WriteSettingsToElement(flow, SavedSettings());
    EXPECT_EQ(Xml(),
              R"(<flow id="{B}" progid="p" desc="desc" last_used="01/02/2024 10:00:00"><flowdata>)"
              R"(<category name="Image"><prop name="Quality">90</prop><prop name="Old">kept</prop>)"
              R"(<category name="Metadata"><prop name="EmbedMetadata">true</prop></category></category>)"
              R"(<prop name="Image">top</prop></flowdata><count persist="false">1</count></flow>)");
}

TEST_F(FlowSettingsXml, WriteMakesFlowdataAsTheLastChildAndWhatItWritesLoadsBack) {
    Load(R"(<flows><flow id="a"><count persist="false">1</count></flow></flows>)");
    WriteSettingsToElement(flow, SavedSettings());
    CComPtr<IXMLDOMNode> last;
    // The element already has a count, so the new flowdata has to be added behind it.
    ASSERT_EQ(flow->get_lastChild(&last), S_OK);
    CComBSTR name;
    last->get_nodeName(&name);
    EXPECT_EQ(name.utf8(), "flowdata");
    FlowSettingsBag bag;
    LoadSettingsFromElement(flow, bag);
    EXPECT_EQ(Entries(bag),
              "Image=top;Image/Metadata/EmbedMetadata=true;Image/Quality=90;_FlowDescription=desc;"
              "_FlowId={B};_FlowTimeLastUsed=01/02/2024 10:00:00;");
}

TEST_F(FlowSettingsXml, NamesFromTheFlowAreAttributeValuesNeverPartOfTheExpression) {
    Load(R"(<flows><flow id="a"><flowdata><prop name="victim">v</prop></flowdata></flow></flows>)");
    FlowSettingsBag bag = SavedSettings();
    // Put into the step unquoted, this name would select the prop "victim" and overwrite it.
    const std::string hostile = R"(x' or @name='victim)";
    // The name is used once as a category and once as a prop, because each kind of step is looked
    // up by its own expression.
    bag.Put(hostile + "/inner", u"1");
    bag.Put(hostile, u"2");
    WriteSettingsToElement(flow, bag);
    FlowSettingsBag loaded;
    LoadSettingsFromElement(flow, loaded);
    // Find returns null for a missing key, so this has to stop the test before the value is read
    // through the pointer.
    ASSERT_NE(loaded.Find(hostile + "/inner"), nullptr);
    EXPECT_EQ(*loaded.Find(hostile + "/inner"), u"1");
    EXPECT_EQ(*loaded.Find(hostile), u"2");
    EXPECT_EQ(*loaded.Find("victim"), u"v");
}

class RefusedKey : public FlowSettingsXml, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedKey, FailsTheWrite) {
    Load(R"(<flows><flow id="a"><flowdata/></flow></flows>)");
    // The rest of the bag is valid, so only the added key can cause the failure.
    FlowSettingsBag bag = SavedSettings();
    bag.Put(GetParam(), u"1");
    EXPECT_EQ(Failure([&] { WriteSettingsToElement(flow, bag); }), E_INVALIDARG) << GetParam();
}

// Each key has an empty part or a part that is a single dot: "a//b" splits into "a", "" and "b".
// In a path such parts would mean something other than a name.
INSTANTIATE_TEST_SUITE_P(Keys, RefusedKey, ::testing::Values("a//b", "./a", "a/./b", "//"));

TEST_F(FlowSettingsXml, WriteWithoutAReservedKeyFails) {
    Load(R"(<flows><flow id="a"><flowdata/></flow></flows>)");
    for (const char* reserved : {"_FlowId", "_FlowDescription", "_FlowTimeLastUsed"}) {
        FlowSettingsBag bag;
        // A named copy keeps the entries alive during the loop; a range taken from a temporary bag
        // could refer to one already destroyed.
        const FlowSettingsBag saved = SavedSettings();
        for (const auto& [key, value] : saved.Entries())
            if (key != reserved)
                bag.Put(key, value);
        // Each round leaves out one reserved key. Its absence is E_FAIL, unlike the E_INVALIDARG
        // for a malformed key.
        EXPECT_EQ(Failure([&] { WriteSettingsToElement(flow, bag); }), E_FAIL) << reserved;
    }
}

} // namespace
} // namespace kortaval
