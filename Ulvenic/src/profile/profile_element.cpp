/*
 * Reads a profile element and builds the two texts made from it: the XML of its properties and the
 * style sheet that shows it. The functions keep no state, and the XML is built on a copy in a
 * document of its own, so the profile is not altered.
 */
#include "profile/profile_element.h"

#include <string>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "dom/dom_steps.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/select_attribute_value.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

bool IsWriteOnly(IXMLDOMNode* property) {
    const CComBSTR access = ProfileAttribute(property, u"access");
    return PropertyOptionKeywords.Number(access.utf8()) == qvrPropOpt_Write;
}

// The text as the XML engine writes a text node: "&", "<" and ">" escaped.
std::u16string XmlText(std::u16string_view text) {
    CComPtr<IXMLDOMText> node;
    throwIfFailed(NewDocument()->createTextNode(CComBSTR(text), &node));
    CComBSTR xml;
    throwIfFailed(node->get_xml(&xml));
    return std::u16string(xml.view());
}

// The head ends inside an open font element that the tail closes, so the escaped name must go
// directly between the two.
constexpr std::u16string_view sheetHead =
    u"<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>\n"
    u" <xsl:template match='/'>\n"
    u"  <p><font size='6' color='#000080'>";

constexpr std::u16string_view sheetTail =
    u"</font></p>\n"
    u"  <xsl:for-each select='//property'>\n"
    u"    <table border='1' cellpadding='0' cellspacing='0' style='border-collapse: collapse' "
    u"bordercolor='#111111' width='100%' id='AutoNumber1'>\n"
    u"\t<tr>\n"
    u"          <td width='50%'><xsl:value-of select='@name'  /> </td>\n"
    u"    \t  <td width='50%'><xsl:value-of select='value'  /></td>\n"
    u"  \t</tr>\n"
    u"    </table>\n"
    u"  </xsl:for-each>\n"
    u"</xsl:template>\n"
    u"</xsl:stylesheet>";

} // namespace

CComBSTR ProfileAttribute(IXMLDOMNode* profile, const char16_t* name) {
    CComBSTR text;
    SelectAttributeValue(profile, name, &text, nullptr);
    // A missing text becomes an empty string, so callers can measure or convert the result without
    // a null test.
    return text ? text : CComBSTR(u"");
}

CComBSTR PropertiesAsXml(IXMLDOMNode* profile) {
    const CComPtr<IXMLDOMElement> properties = FirstChildElement(profile, u"properties");
    if (!properties)
        throw ComError(E_FAIL);
    const CComPtr<IXMLDOMDocument> document = NewDocument();
    CComPtr<IXMLDOMNode> copy;
    throwIfFailed(properties->cloneNode(VARIANT_TRUE, &copy));
    CComPtr<IXMLDOMNode> appended;
    // The copy itself goes into the new document, so values blanked through it below show in the
    // final XML.
    throwIfFailed(document->appendChild(copy, &appended));
    CComPtr<IXMLDOMNode> property;
    // An element without children answers S_FALSE and null, which is no failure: the loop is
    // skipped and the empty element is returned as XML.
    throwIfFailed(copy->get_firstChild(&property));
    while (property) {
        // The value element is looked up first, so access is read only where there is a value to
        // blank.
        if (const CComPtr<IXMLDOMElement> value = FirstChildElement(property, u"value");
            value && IsWriteOnly(property))
            throwIfFailed(value->put_text(CComBSTR(u"")));
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(property->get_nextSibling(&next));
        property = next;
    }
    CComBSTR xml;
    throwIfFailed(document->get_xml(&xml));
    return xml;
}

CComBSTR ProfileStylesheet(std::u16string_view name) {
    std::u16string sheet(sheetHead);
    sheet += XmlText(name);
    sheet += sheetTail;
    return CComBSTR(std::u16string_view(sheet));
}

bool LiesInCopier(IXMLDOMNode* profile) {
    CComPtr<IXMLDOMNode> copier;
    // The steps up lead from the profile to its profiles element, to the element holding that, and
    // to the parent of this one, which must have a copier child. No match gives S_FALSE and null,
    // so it answers false instead of throwing.
    throwIfFailed(profile->selectSingleNode(CComBSTR(u"../../../copier"), &copier));
    return copier != nullptr;
}

} // namespace ulvenic
