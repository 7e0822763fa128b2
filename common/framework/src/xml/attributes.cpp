/*
 * Reads and writes attributes of DOM nodes. Reading goes straight to the engine node behind the
 * COM interface, while writing builds an attribute node through the DOM and puts it in the
 * element's map.
 */
#include "framework/attributes.h"

#include <optional>

#include "com/comptr.h"
#include "com_check.h"

namespace QVR {
namespace {

bool isNameStart(unsigned char c) {
    // Works on single bytes: accepting everything from 0x80 up lets UTF-8 letters outside ASCII
    // pass without decoding.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Only an XML name names an attribute.
void requireXmlName(std::string_view name) {
    bool valid = !name.empty() && isNameStart(static_cast<unsigned char>(name.front()));
    for (const char c : name)
        valid = valid && isNameChar(static_cast<unsigned char>(c));
    if (!valid)
        throw tessaly::com::ComError(E_INVALIDARG, "not an attribute name");
}

} // namespace

// The name is checked before the node, so a bad one throws even for a null node. A null node, a
// node that is no element and a missing attribute all give empty text, just like an empty
// attribute.
CComBSTR GetAttributeText(IXMLDOMNode* node, std::string_view name) {
    requireXmlName(name);
    if (!node)
        return CComBSTR(u"");
    const std::optional<std::string> value = detail::onEngine([&]() -> std::optional<std::string> {
        const tessaly::xml::Node n = tessaly::xml::com::engineNodeOf(node);
        return n.type() == tessaly::xml::NodeType::Element ? n.getAttribute(name) : std::nullopt;
    });
    return CComBSTR(std::string_view(value ? *value : std::string()));
}

void SetNodeAttribute(IXMLDOMNode* node, std::string_view name, std::string_view value) {
    CComPtr<IXMLDOMDocument> document;
    detail::check(detail::require(node)->get_ownerDocument(&document));
    // A document node has no owner document, so nothing is set on it.
    if (!document)
        return;
    VARIANT type;
    type.vt = VT_I4;
    type.lVal = 2; // NODE_ATTRIBUTE
    const CComBSTR attributeName(name);
    const CComBSTR noNamespace(u"");
    CComPtr<IXMLDOMNode> attribute;
    detail::check(document->createNode(type, attributeName, noNamespace, &attribute));
    const CComBSTR text(value);
    detail::check(detail::require(attribute.p)->put_text(text));
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    detail::check(node->get_attributes(&attributes));
    CComPtr<IXMLDOMNode> replaced;
    // Replaces an attribute of the same name; the old one lands in replaced and is released there.
    detail::check(detail::require(attributes.p)->setNamedItem(attribute, &replaced));
}

std::string GetAttributeValue(IXMLDOMNode* node, std::string_view name) {
    return GetAttributeText(node, name).utf8();
}

} // namespace QVR
