// The DOM helpers of the drivers: one attribute read or written, and a node's owner document.
#include <gtest/gtest.h>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "dom_fixture.h"
#include "messaging/xml_property_helpers.h"

namespace {

using messaging_test::ParseDocument;
using messaging_test::Select;
using messaging_test::XmlOf;

TEST(XmlAttributes, ReadingGivesTheTextOrEmpty) {
    // The same value is read once as UTF-16 and once as UTF-8; the ü would show a conversion that
    // went wrong in either helper.
    const auto document = ParseDocument(R"(<copier name="Büro 1" empty="" user="x"/>)");
    const auto copier = Select(document, "copier");
    EXPECT_EQ(QVR::GetXmlAttribute(copier, "name").view(), u"Büro 1");
    EXPECT_EQ(QVR::GetXmlAttributeString(copier, "name"), "Büro 1");
    // Three different cases give the same empty text: an attribute that is present but empty, one
    // that is missing, and a null node. A caller that must tell them apart cannot do it with these
    // helpers.
    const struct {
        IXMLDOMNode* node;
        const char* name;
    } empty[] = {{copier, "empty"}, {copier, "missing"}, {nullptr, "name"}};
    for (const auto& row : empty) {
        EXPECT_EQ(QVR::GetXmlAttribute(row.node, row.name).view(), u"") << row.name;
        EXPECT_EQ(QVR::GetXmlAttributeString(row.node, row.name), "") << row.name;
    }
}

TEST(XmlAttributes, WritingAddsOrReplacesOneAttribute) {
    const auto document = ParseDocument(R"(<copier name="old"/>)");
    const auto copier = Select(document, "copier");
    // Both setters take plain text, not markup: the & and the angle brackets are escaped when the
    // node is saved. The first call replaces the existing name, the second adds status after it.
    QVR::SetXmlAttributeA(copier, "name", "new & <more>");
    QVR::SetXmlAttribute(copier, "status", u"Büro");
    EXPECT_EQ(XmlOf(copier), R"(<copier name="new &amp; &lt;more&gt;" status="Büro"/>)");
    // Empty text leaves the attribute in place with an empty value; it does not remove it.
    QVR::SetXmlAttribute(copier, "status", u"");
    EXPECT_EQ(XmlOf(copier), R"(<copier name="new &amp; &lt;more&gt;" status=""/>)");
}

// A document node has no attributes of its own, so the write must do nothing: it neither throws
// nor falls through to the root element.
TEST(XmlAttributes, ADocumentNodeIsLeftAlone) {
    const auto document = ParseDocument("<copier/>");
    QVR::SetXmlAttributeA(document, "name", "x");
    EXPECT_EQ(XmlOf(document), "<copier/>\n");
}

TEST(XmlAttributes, TheOwnerDocumentOfANodeNoneOfADocumentAndAnErrorForNoNode) {
    const auto document = ParseDocument("<copier><a/></copier>");
    const auto owner = QVR::GetOwnerDocument(Select(document, "copier/a"));
    ASSERT_NE(owner, nullptr);
    // The write goes through the owner and is read back through the first pointer, so a copy of
    // the document would fail the next check.
    QVR::SetXmlAttributeA(Select(owner, "copier"), "seen", "1");
    EXPECT_EQ(XmlOf(document), "<copier seen=\"1\"><a/></copier>\n") << "the same document";
    EXPECT_EQ(QVR::GetOwnerDocument(document).p, nullptr);
    try {
        QVR::GetOwnerDocument(nullptr);
        ADD_FAILURE() << "a null node";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
    }
}

TEST(ParsePropertyElement, ANewElementCarriesNameAccessPersistStatusAndType) {
    const auto document = ParseDocument("<copier><properties/></copier>");
    const auto properties = Select(document, "copier/properties");
    // The three numbers after the name are option, status and access. Option 0 writes no option
    // attribute, status 0 is OK and access 0 is READONLY; the type comes from the variant, here
    // BOOLEAN with the text false.
    CComVariant no(false);
    EXPECT_TRUE(QVR::ParsePropertyElement(properties, no, "HTTPSEnabled", 0, 0, 0, true));
    EXPECT_EQ(XmlOf(properties),
              R"(<properties><property status="OK" persist="true" type="BOOLEAN" )"
              R"(name="HTTPSEnabled" access="READONLY"><value>false</value></property></properties>)");
    // The cast makes the variant a 32-bit integer, hence INTEGER. Option 1 is written as OPTIONAL,
    // status 2 as BADVALUE and access 2 as WRITEONLY, and the element is appended after the first.
    CComVariant port(static_cast<LONG>(8080));
    EXPECT_TRUE(QVR::ParsePropertyElement(properties, port, "port", 1, 2, 2, false));
    EXPECT_EQ(XmlOf(Select(properties, "property[2]")),
              R"(<property option="OPTIONAL" status="BADVALUE" persist="false" type="INTEGER" name="port" )"
              R"(access="WRITEONLY"><value>8080</value></property>)");
}

TEST(ParsePropertyElement, AnExistingElementIsUpdatedInPlace) {
    // The second property's name would turn an XPath condition built by plain joining into one
    // that is true everywhere. Its value must stay as it is through all the calls below.
    const auto document =
        ParseDocument(R"(<properties><property name="model" type="STRING" maxlength="9" )"
                      R"(access="READWRITE"><value>old</value><default>d</default></property>)"
                      R"(<property name="x' or '1'='1"><value>kept</value></property></properties>)");
    const auto properties = Select(document, "properties");
    CComVariant text(u"Model A");
    // Value, access, status and persist are overwritten; maxlength and the default element, which
    // the call says nothing about, survive.
    EXPECT_TRUE(QVR::ParsePropertyElement(properties, text, "model", 0, 4, 0, true));
    EXPECT_EQ(
        XmlOf(properties),
        R"(<properties><property name="model" type="STRING" maxlength="9" access="READONLY" status="NOSET" )"
        R"(persist="true"><value>Model A</value><default>d</default></property>)"
        R"(<property name="x' or '1'='1"><value>kept</value></property></properties>)");
    // A name with both quotes stands for itself: it neither matches nor breaks the selection.
    const std::string odd = "a'b\"c";
    EXPECT_TRUE(QVR::ParsePropertyElement(properties, text, odd, 0, 0, 1, false));
    // The repeated call must find the element the first one appended: two properties plus one
    // makes the 3 counted below, where a failed match would append again and give 4.
    EXPECT_TRUE(QVR::ParsePropertyElement(properties, text, odd, 0, 0, 1, false));
    CComPtr<IXMLDOMNodeList> all;
    ASSERT_EQ(properties->selectNodes(CComBSTR(u"property"), &all), S_OK);
    LONG count = 0;
    all->get_length(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(QVR::GetXmlAttributeString(Select(properties, "property[3]"), "name"), odd);
    EXPECT_EQ(XmlOf(Select(properties, "property[2]/value")), "<value>kept</value>");
}

TEST(ParsePropertyElement, ANullNodeOrAnUnknownAccessIsRefused) {
    const auto document = ParseDocument("<properties/>");
    CComVariant text(u"x");
    const struct {
        IXMLDOMNode* node;
        LONG access;
        HRESULT hr;
    } rows[] = {{nullptr, 0, E_POINTER},
                {Select(document, "properties"), 3, E_INVALIDARG},
                {Select(document, "properties"), -1, E_INVALIDARG}};
    for (const auto& row : rows) {
        try {
            QVR::ParsePropertyElement(row.node, text, "a", 0, 0, row.access, true);
            ADD_FAILURE() << row.access;
        } catch (const tessaly::com::ComError& e) {
            EXPECT_EQ(e.hr(), row.hr);
        }
    }
    // The refusals come before the first change to the tree: no half-built property is left
    // behind.
    EXPECT_EQ(XmlOf(document), "<properties/>\n");
}

TEST(ParsePropertyType, TheTypeKeywordsExactly) {
    const struct {
        const char* keyword;
        QvrPropType type;
    } rows[] = {{"STRING", qvrPropType_String},
                {"DECIMAL", qvrPropType_Decimal},
                {"INTEGER", qvrPropType_Integer},
                {"BOOLEAN", qvrPropType_Boolean},
                {"DATE", qvrPropType_Date},
                {"TIME", qvrPropType_Time},
                {"DATETIME", qvrPropType_DateTime},
                {"CHAR", qvrPropType_Char},
                {"IP", qvrPropType_IP},
                {"HEXBINARY", qvrPropType_HexBinary},
                {"OBJECT", qvrPropType_Object},
                {"integer", qvrPropType_String},
                {"", qvrPropType_String},
                {"INTEGER ", qvrPropType_String}};
    // Matching is by exact text, with STRING as the fallback: lower case, an empty keyword or a
    // trailing blank gives the string type and no error.
    for (const auto& row : rows)
        EXPECT_EQ(QVR::ParsePropertyType(row.keyword), row.type) << row.keyword;
}

} // namespace
