// The DOM helpers of the drivers: one attribute read or written, and a node's owner document.
#include <gtest/gtest.h>

#include "com/comerror.h"
#include "dom_fixture.h"
#include "messaging/xml_property_helpers.h"

namespace {

using messaging_test::ParseDocument;
using messaging_test::Select;
using messaging_test::XmlOf;

TEST(XmlAttributes, ReadingGivesTheTextOrEmpty) {
    const auto document = ParseDocument(R"(<copier name="Büro 1" empty="" user="x"/>)");
    const auto copier = Select(document, "copier");
    EXPECT_EQ(QVR::GetXmlAttribute(copier, "name").view(), u"Büro 1");
    EXPECT_EQ(QVR::GetXmlAttributeString(copier, "name"), "Büro 1");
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
    QVR::SetXmlAttributeA(copier, "name", "new & <more>");
    QVR::SetXmlAttribute(copier, "status", u"Büro");
    EXPECT_EQ(XmlOf(copier), R"(<copier name="new &amp; &lt;more&gt;" status="Büro"/>)");
    QVR::SetXmlAttribute(copier, "status", u"");
    EXPECT_EQ(XmlOf(copier), R"(<copier name="new &amp; &lt;more&gt;" status=""/>)");
}

TEST(XmlAttributes, ADocumentNodeIsLeftAlone) {
    const auto document = ParseDocument("<copier/>");
    QVR::SetXmlAttributeA(document, "name", "x");
    EXPECT_EQ(XmlOf(document), "<copier/>\n");
}

TEST(XmlAttributes, TheOwnerDocumentOfANodeNoneOfADocumentAndAnErrorForNoNode) {
    const auto document = ParseDocument("<copier><a/></copier>");
    const auto owner = QVR::GetOwnerDocument(Select(document, "copier/a"));
    ASSERT_NE(owner, nullptr);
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

} // namespace
