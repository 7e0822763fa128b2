// Reading one attribute of a DOM node.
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

} // namespace QVR
