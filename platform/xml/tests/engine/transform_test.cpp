// XSLT rendering.
#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/error.h"

namespace tessaly::xml {
namespace {

// Runs small stylesheets against small source documents and checks the three kinds of output: a
// string from transformNode, a Document filled by transformNodeToDocument and encoded bytes from
// transformNodeToBytes. Source and stylesheet are both loaded as Documents first, and the
// transform is called on the source's node with the stylesheet's node as its argument. A
// stylesheet that cannot be applied ends in an Error, and one that asks for a local file must
// yield none of its text.
std::string profileSheet(const std::string& name) {
    return "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>\n"
           " <xsl:template match='/'>\n  <p><font size='6' color='#000080'>" +
           name +
           "</font></p>\n  <xsl:for-each select='//property'>\n    <table border='1' width='100%'>\n\t<tr>\n"
           "          <td width='50%'><xsl:value-of select='@name'  /> </td>\n"
           "    \t  <td width='50%'><xsl:value-of select='value'  /></td>\n  \t</tr>\n    </table>\n"
           "  </xsl:for-each>\n</xsl:template>\n</xsl:stylesheet>";
}

TEST(TransformTest, RendersTheProfileProperties) {
    Document source;
    ASSERT_TRUE(source.loadXml("<properties><property name='host'><value>10.0.0.1</value></property>"
                               "<property name='port'><value>4687</value></property></properties>"));
    Document sheet;
    ASSERT_TRUE(sheet.loadXml(profileSheet("B\xC3\xBCro")));
    const std::string html = source.node().transformNode(sheet.node());
    EXPECT_NE(html.find("<font size=\"6\" color=\"#000080\">B\xC3\xBCro</font>"), std::string::npos) << html;
    // The sheet has a blank between the value and the closing td. Whitespace-only text in a
    // stylesheet is stripped, so the cell ends right after host.
    EXPECT_NE(html.find("<td width=\"50%\">host</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td width=\"50%\">4687</td>"), std::string::npos) << html;

    // Two top-level elements make no document.
    Document output;
    EXPECT_THROW(source.node().transformNodeToDocument(sheet.node(), output), Error);

    Document single;
    ASSERT_TRUE(
        single.loadXml("<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>"
                       "<xsl:output encoding='ISO-8859-1'/><xsl:template match='/'><names>"
                       "<xsl:for-each select='//property'><n><xsl:value-of select='@name'/></n>"
                       "</xsl:for-each><n>B\xC3\xBCro</n></names></xsl:template></xsl:stylesheet>"));
    // Takes the same document the refused transform above was given, so a failure must leave it
    // fit to be filled.
    source.node().transformNodeToDocument(single.node(), output);
    EXPECT_EQ(output.documentElement().name(), "names");
    EXPECT_EQ(output.documentElement().text(), "hostportB\xC3\xBCro");
    // The encoding in xsl:output shapes the bytes: the u with diaeresis is the single byte FC
    // here, while the text read from the document above is UTF-8, C3 BC.
    EXPECT_NE(source.node().transformNodeToBytes(single.node()).find("B\xFCro"), std::string::npos);
}

TEST(TransformTest, BadStylesheetsFailWithAReason) {
    Document source;
    ASSERT_TRUE(source.loadXml("<a/>"));
    Document notXslt;
    ASSERT_TRUE(notXslt.loadXml("<html/>"));
    Document unknownInstruction;
    ASSERT_TRUE(unknownInstruction.loadXml(
        "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>"
        "<xsl:template match='/'><xsl:value-of select='count('/></xsl:template></xsl:stylesheet>"));
    // Both loaded, since well-formed XML is enough for loadXml. They fail only when applied: the
    // first is no stylesheet, the second has an XPath expression that breaks off after its opening
    // parenthesis.
    for (const Document* sheet : {&notXslt, &unknownInstruction}) {
        try {
            source.node().transformNode(sheet->node());
            ADD_FAILURE() << sheet->xml();
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::TransformFailed);
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

TEST(TransformTest, StylesheetsCannotReadFiles) {
    Document source;
    ASSERT_TRUE(source.loadXml("<a/>"));
    Document sheet;
    ASSERT_TRUE(
        sheet.loadXml("<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>"
                      "<xsl:template match='/'><r><xsl:copy-of select=\"document('/etc/passwd')\"/></r>"
                      "</xsl:template></xsl:stylesheet>"));
    // Stays empty when the transform throws, so a refusal passes just as a result with an empty r
    // element does.
    std::string out;
    try {
        out = source.node().transformNode(sheet.node());
    } catch (const Error&) {
    }
    EXPECT_EQ(out.find("root:"), std::string::npos);
}

} // namespace
} // namespace tessaly::xml
