// The DOM helpers of the drivers and the request generator: one attribute read or written, and a node's
// owner document.
#pragma once

#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace QVR {

// The attribute's text; empty when the node is null or has no such attribute (or an empty one).
CComBSTR GetXmlAttribute(IXMLDOMNode* node, std::string_view name);
// The same as ANSI code page text.
std::string GetXmlAttributeString(IXMLDOMNode* node, std::string_view name);

// Adds the attribute or replaces its value; a document node is left alone. DOM failures throw ComError.
void SetXmlAttribute(IXMLDOMNode* node, std::string_view name, std::u16string_view value);
void SetXmlAttributeA(IXMLDOMNode* node, std::string_view name, std::string_view value);

// The node's owner document, null for a document node; a null node throws ComError(E_POINTER).
CComPtr<IXMLDOMDocument> GetOwnerDocument(IXMLDOMNode* node);

} // namespace QVR
