/*
 * Writes one named property under a properties node. An existing element of that name is updated
 * in place; otherwise a new one is created and appended first. The value goes in through
 * WritePropertyElement, and the name and access attributes are set last.
 */
#include <array>
#include <string>

#include "com/comerror.h"
#include "messaging/xml_property_helpers.h"
#include "property_element/keyword_tables.h"
#include "property_element/property_element.h"
#include "xml/xpath_literal.h"

namespace QVR {
namespace {

constexpr std::array<std::string_view, 3> accessKeywords{"READONLY", "READWRITE", "WRITEONLY"};

} // namespace

bool ParsePropertyElement(IXMLDOMNode* properties, const VARIANT& value, std::string_view name, LONG options,
                          LONG status, LONG access, bool persist) {
    if (!properties)
        throw tessaly::com::ComError(E_POINTER, "no properties node");
    // Checked before the document is touched, so a bad number changes nothing. The number is an
    // index into the table: 1 gives READWRITE, 3 is refused.
    if (access < 0 || access >= static_cast<LONG>(accessKeywords.size()))
        throw tessaly::com::ComError(E_INVALIDARG, "no such access keyword");
    CComPtr<IXMLDOMNode> property;
    // The name is quoted as an XPath literal, so a quote mark in it cannot break the expression.
    tessaly::com::throwIfFailed(properties->selectSingleNode(
        CComBSTR("property[@name=" + tessaly::xml::quoteXPathLiteral(name) + "]"), &property));
    if (!property) {
        const CComPtr<IXMLDOMDocument> document = GetOwnerDocument(properties);
        if (!document)
            throw tessaly::com::ComError(E_POINTER, "a document holds no properties");
        CComVariant element(static_cast<LONG>(NODE_ELEMENT));
        CComPtr<IXMLDOMNode> created;
        tessaly::com::throwIfFailed(
            document->createNode(element, CComBSTR(u"property"), CComBSTR(u""), &created));
        // appendChild hands back the node in the tree, so the writes below apply to the document.
        tessaly::com::throwIfFailed(properties->appendChild(created, &property));
    }
    // The value element is made by the write when there is none.
    ulvenic::WritePropertyElement(property, value, options, status, persist, nullptr);
    SetXmlAttributeA(property, "name", name);
    SetXmlAttributeA(property, "access", accessKeywords[static_cast<std::size_t>(access)]);
    return true;
}

QvrPropType ParsePropertyType(std::string_view keyword) {
    return static_cast<QvrPropType>(ulvenic::PropertyTypeKeywords.Number(keyword));
}

} // namespace QVR
