/*
 * Thin wrappers that reach the framework's attribute functions under this library's names, with
 * errors thrown as ComError where a node's document is looked up.
 */
#include "messaging/xml_property_helpers.h"

#include "com/bstr.h"
#include "com/comerror.h"
#include "framework/attributes.h"

namespace QVR {

CComBSTR GetXmlAttribute(IXMLDOMNode* node, std::string_view name) {
    return GetAttributeText(node, name);
}

std::string GetXmlAttributeString(IXMLDOMNode* node, std::string_view name) {
    return GetAttributeValue(node, name);
}

void SetXmlAttribute(IXMLDOMNode* node, std::string_view name, std::u16string_view value) {
    // Converted to UTF-8, so both setters end in the same call.
    SetNodeAttribute(node, name, tessaly::com::toUtf8(value));
}

void SetXmlAttributeA(IXMLDOMNode* node, std::string_view name, std::string_view value) {
    SetNodeAttribute(node, name, value);
}

// A null node throws, but the result can still be null: a document node has no owner. Callers have
// to check it, as ParsePropertyElement does.
CComPtr<IXMLDOMDocument> GetOwnerDocument(IXMLDOMNode* node) {
    if (!node)
        throw tessaly::com::ComError(E_POINTER, "no node");
    CComPtr<IXMLDOMDocument> document;
    const HRESULT hr = node->get_ownerDocument(&document);
    if (FAILED(hr))
        throw tessaly::com::ComError(hr, "the owner document cannot be read");
    return document;
}

} // namespace QVR
