// The profile templates of the XML-page driver: the URL its driver gives from the server process, loaded in
// the test's process by the XML document loader, and their content as the driver's tables give it.
#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "driver_process.h"
#include "os/resource_url.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

// One property: its attributes ("-" for an absent one) and its value and default children.
struct PropertyRow {
    // Rows stand in the order of the template's property elements, since the test pairs row i with
    // the i-th element selected and compares this name too; a moved property fails as a mismatch.
    const char* name;
    const char* option;
    const char* persist;
    const char* type;
    const char* access;
    const char* maxlength;
    const char* minlength;
    // The two attributes joined by a slash: "true/true" when both are set, "-/-" when both are
    // absent.
    const char* notify; // notifybeforechange/notifyafterchange
    const char* value;  // "-" without a value element
    // The progid, objectref and fileref attributes joined as References joins them. "-|-|-" comes
    // both from an element without these attributes and from a missing element, so the text column
    // beside it tells the two apart.
    const char* valueRef;
    const char* defaultValue;
    const char* defaultRef;
};

// The trailing "|" means that fileref is present but empty. An absent fileref would read "|-", as
// in kLinked.
constexpr char kFlows[] = "XBSDK.VarnoXBFlowHandler|/casperon/flows/flow[@id='%id%']|";
constexpr char kService[] = "Quarrine.VarnoXBFTPService|/casperon/services/service[@serviceID='%id%']|";
// The leading "|" stands for a progid attribute that is present with empty text; the final "-"
// says that there is no fileref attribute at all.
constexpr char kLinked[] =
    "|/casperon/profiledata/profile[@name='%name%']/properties/property[@name='%id%']|-";

// An empty string expects an element without text, while "-" expects no element. So "port" here
// has the value 4687 and no default element, and "scandir" has both elements, each empty.
const PropertyRow kEmbed[] = {
    {"host", "REQUIRED", "true", "STRING", "READONLY", "255", "-", "-/-", "", "-|-|-", "-", "-|-|-"},
    {"port", "REQUIRED", "false", "INTEGER", "READONLY", "6", "-", "-/-", "4687", "-|-|-", "-", "-|-|-"},
    {"directory", "REQUIRED", "true", "STRING", "READONLY", "200", "-", "-/-", "uri:scan/qvr@@f=@h=", "-|-|-",
     "uri:scan/qvr@@f=@h=", "-|-|-"},
    {"hostid", "REQUIRED", "true", "STRING", "READONLY", "-", "-", "-/-", "", "-|-|-", "-", "-|-|-"},
    {"flow", "OPTIONAL", "true", "OBJECT", "READWRITE", "-", "-", "true/true", "", kFlows, "-", "-|-|-"},
    {"transfer_service", "REQUIRED", "true", "OBJECT", "READWRITE", "-", "-", "true/true", "ftp", kService,
     "ftp", kService},
    {"initial", "REQUIRED", "true", "STRING", "READWRITE", "1", "-", "true/true", "", "-|-|-", "-", "-|-|-"},
    {"transfer_service_user", "OPTIONAL", "true", "STRING", "READWRITE", "32", "6", "true/true", "", "-|-|-",
     "", "-|-|-"},
    {"scandir", "OPTIONAL", "true", "STRING", "READONLY", "-", "-", "-/-", "", "-|-|-", "", "-|-|-"},
};

// Same reading as the table above. The LINKED rows have as value text the name of the property
// they refer to, and their objectref leads to that property in another profile through %name% and
// %id%.
const PropertyRow kLink[] = {
    {"link", "REQUIRED", "-", "OBJECT", "READWRITE", "-", "-", "true/true", "",
     "XBSDK.VarnoXBLocalProfile|/casperon/profiledata/profile[@name='%id%']|-", "-", "-|-|-"},
    {"host", "REQUIRED", "true", "STRING", "READONLY", "255", "-", "-/-", "", "-|-|-", "-", "-|-|-"},
    {"port", "REQUIRED", "false", "INTEGER", "READONLY", "20", "-", "-/-", "4687", "-|-|-", "4687", "-|-|-"},
    {"directory", "REQUIRED", "true", "STRING", "READONLY", "200", "-", "-/-", "", "-|-|-", "-", "-|-|-"},
    {"hostid", "REQUIRED", "true", "STRING", "READONLY", "-", "-", "-/-", "", "-|-|-", "-", "-|-|-"},
    {"flow", "OPTIONAL", "-", "OBJECT", "LINKED", "-", "-", "true/true", "flow",
     "XBSDK.VarnoXBProperty|/casperon/profiledata/profile[@name='%name%']/properties/"
     "property[@name='%id%']|-",
     "-", "-|-|-"},
    {"transfer_service", "REQUIRED", "-", "OBJECT", "LINKED", "-", "-", "true/true", "transfer_service",
     "XBSDK.VarnoXBProperty|/casperon/profiledata/profile[@name='%name%']/properties/"
     "property[@name='%id%']|-",
     "-", "-|-|-"},
    {"initial", "OPTIONAL", "-", "STRING", "LINKED", "-", "-", "true/true", "initial", kLinked, "-", "-|-|-"},
    {"transfer_service_user", "OPTIONAL", "true", "STRING", "READWRITE", "-", "-", "true/true", "", "-|-|-",
     "-", "-|-|-"},
    {"scandir", "OPTIONAL", "true", "STRING", "LINKED", "-", "-", "-/-", "scandir", kLinked, "-", "-|-|-"},
};

// Gives "-" for a null node, a node without an attribute map and an absent attribute alike, so
// that a table row can state absence as plain text. An attribute that is present but empty gives
// "".
std::string AttributeOf(IXMLDOMNode* node, const char* name) {
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    CComPtr<IXMLDOMNode> attribute;
    // getNamedItem answers a missing attribute with S_FALSE, which FAILED would let through; hence
    // the comparison with S_OK.
    if (!node || FAILED(node->get_attributes(&attributes)) || !attributes ||
        attributes->getNamedItem(CComBSTR(std::string_view(name)), &attribute) != S_OK || !attribute)
        return "-";
    CComBSTR text;
    attribute->get_text(&text);
    return text.utf8();
}

// The result is null when nothing matches, because the pointer starts null and the call's result
// is not looked at. TextOf and References both accept that null, but the node passed in here must
// not be null.
CComPtr<IXMLDOMNode> Child(IXMLDOMNode* node, const char* name) {
    CComPtr<IXMLDOMNode> child;
    node->selectSingleNode(CComBSTR(std::string_view(name)), &child);
    return child;
}

// Keeps a missing element ("-") apart from an empty one (""), which the value and default columns
// of the tables rely on.
std::string TextOf(IXMLDOMNode* node) {
    if (!node)
        return "-";
    CComBSTR text;
    node->get_text(&text);
    return text.utf8();
}

// Builds the form of the valueRef and defaultRef columns. With a progid "A", an objectref "/b" and
// no fileref the result is "A|/b|-"; a null node gives "-|-|-".
std::string References(IXMLDOMNode* node) {
    return AttributeOf(node, "progid") + "|" + AttributeOf(node, "objectref") + "|" +
           AttributeOf(node, "fileref");
}

class Templates : public testing::DriverProcess {};

// Each template is checked twice: as raw text, for what parsing would lose, and then as a parsed
// document against its table. The driver only supplies the URL; both loads happen in the test's
// own process.
TEST_F(Templates, TheDriversTemplatesAreResourcesOfItsLibraryWithTheTabledContent) {
    // Install stops at its own failed assertion but cannot end the test from inside, so the macro
    // does. The address must be the one asked for below, as the collection looks the copier up by
    // it.
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", PageText("copier_utf8.xml"), R"(id="A1")")));
    const CComPtr<IVarnoXBCopier> driver = Copier(u"192.0.2.7");
    ASSERT_TRUE(driver);
    // GetResourceUrl belongs to the internal interface, so the driver is asked for that one first.
    CComPtr<IVarnoXBCopierInternal> internal;
    ASSERT_EQ(driver->QueryInterface(IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&internal)), S_OK);
    const struct {
        const char16_t* suffix;
        const char* name;
        const char* comment;
        // The quote character around the notifyonload value in the raw text. The two templates
        // differ in it, and a parser would hide the difference.
        const char* notifyOnLoadQuote;
        std::span<const PropertyRow> properties;
    } templates[] = {
        {u"-EMBED", "New Profile", " Copier Profile Templates for Xml supported copier ", "'", kEmbed},
        {u"-LINK", "New Linked Profile", " Linked Copier Profile Templates for Xml supported copier ", "\"",
         kLink},
    };
    // A failed ASSERT in this loop ends the whole test, so the second template is then not looked
    // at; the trace names the template that failed.
    for (const auto& t : templates) {
        SCOPED_TRACE(t.name);
        CComBSTR url;
        ASSERT_EQ(internal->GetResourceUrl(CComBSTR(t.suffix), CComBSTR(u"xml"), &url), S_OK);
        // The resource name itself contains double quotes, so the URL ends in /xml/"{GUID}-EMBED"
        // for the first template, quotes included.
        EXPECT_EQ(url.utf8(), std::string("res://") + MIRELTO_LIBRARY + "/xml/\"" + testing::kMireltoGuid +
                                  CComBSTR(t.suffix).utf8() + "\"");
        // The unparsed text is needed for the next three checks: character range, leading comment
        // and quote style are not visible in the document tree.
        const std::string raw = tessaly::os::loadResourceUrl(url.utf8());
        // Where char is signed, a byte above 127 is negative and would pass the comparison; the
        // cast prevents that.
        EXPECT_TRUE(
            std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
        // rfind with position 0 can match only at the very start, so this is a prefix test and
        // also rules out anything before the comment.
        EXPECT_EQ(raw.rfind("<!--", 0), 0u) << "it starts with its comment";
        EXPECT_NE(
            raw.find(std::string("notifyonload=") + t.notifyOnLoadQuote + "false" + t.notifyOnLoadQuote),
            std::string::npos);

        CComPtr<IXMLDOMDocument> document;
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->load(CComVariant(url), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
        // The leading comment is the document's first child, and its node value is all the text
        // between the comment marks. That is why the expected texts begin and end with a space.
        CComPtr<IXMLDOMNode> first;
        ASSERT_EQ(document->get_firstChild(&first), S_OK);
        CComVariant comment;
        first->get_nodeValue(&comment);
        EXPECT_EQ(CComBSTR(tessaly::com::view(comment.bstrVal)).utf8(), t.comment);

        CComPtr<IXMLDOMNodeList> profiles;
        ASSERT_EQ(document->selectNodes(CComBSTR(u"/profiles/profile"), &profiles), S_OK);
        LONG count = 0;
        profiles->get_length(&count);
        // Fatal, because item 0 is read next and the later checks all depend on it.
        ASSERT_EQ(count, 1);
        CComPtr<IXMLDOMNode> profile;
        profiles->get_item(0, &profile);
        // The same values are expected of both templates except for the name. The last entry
        // expects "-", which means the profile must have no id attribute.
        const std::pair<const char*, const char*> attributes[] = {
            {"name", t.name},
            {"profiletype", "DESKTOP"},
            {"opcode", "ADD"},
            {"GUID", "{ecc6d7d3-d607-4ed0-9cb8-57e5b7a37e12}"},
            {"maxlength", "36"},
            {"notifybeforechange", "true"},
            {"notifyafterchange", "true"},
            {"notifyonload", "false"},
            {"id", "-"}};
        for (const auto& [attribute, value] : attributes)
            EXPECT_EQ(AttributeOf(profile, attribute), value) << attribute;

        CComPtr<IXMLDOMNodeList> properties;
        ASSERT_EQ(profile->selectNodes(CComBSTR(u"properties/property"), &properties), S_OK);
        properties->get_length(&count);
        // Fatal, as the count bounds the index into the row table below; a template with more
        // properties than rows would otherwise read past its end.
        ASSERT_EQ(count, static_cast<LONG>(t.properties.size()));
        for (LONG i = 0; i < count; ++i) {
            CComPtr<IXMLDOMNode> property;
            properties->get_item(i, &property);
            const PropertyRow& row = t.properties[static_cast<std::size_t>(i)];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(AttributeOf(property, "name"), row.name);
            EXPECT_EQ(AttributeOf(property, "option"), row.option);
            // Expected as a literal because it is the same for every property of both templates,
            // so the rows have no column for it.
            EXPECT_EQ(AttributeOf(property, "status"), "OK");
            EXPECT_EQ(AttributeOf(property, "persist"), row.persist);
            EXPECT_EQ(AttributeOf(property, "type"), row.type);
            EXPECT_EQ(AttributeOf(property, "access"), row.access);
            EXPECT_EQ(AttributeOf(property, "maxlength"), row.maxlength);
            EXPECT_EQ(AttributeOf(property, "minlength"), row.minlength);
            EXPECT_EQ(AttributeOf(property, "notifybeforechange") + "/" +
                          AttributeOf(property, "notifyafterchange"),
                      row.notify);
            // Either element may be missing. The null pointer then passes through the helpers and
            // yields "-" and "-|-|-", which is what such a row holds.
            const CComPtr<IXMLDOMNode> value = Child(property, "value");
            const CComPtr<IXMLDOMNode> defaultValue = Child(property, "default");
            EXPECT_EQ(TextOf(value), row.value);
            EXPECT_EQ(References(value), row.valueRef);
            EXPECT_EQ(TextOf(defaultValue), row.defaultValue);
            EXPECT_EQ(References(defaultValue), row.defaultRef);
        }
    }
}

} // namespace
} // namespace mirelto
