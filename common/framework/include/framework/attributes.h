// Reading and writing one attribute of a DOM node.
#pragma once

#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"

namespace QVR {

// The text of the node's attribute, empty when the node is null or has no such attribute. A name that is no
// XML name throws ComError(E_INVALIDARG).
CComBSTR GetAttributeText(IXMLDOMNode* node, std::string_view name);
// The same as narrow text.
std::string GetAttributeValue(IXMLDOMNode* node, std::string_view name);

// Sets the attribute of an element, replacing one of the same name; a node without owner document (a
// document itself) is left alone. DOM failures, an invalid name among them, throw ComError.
void SetNodeAttribute(IXMLDOMNode* node, std::string_view name, std::string_view value);

} // namespace QVR
