// Reading one attribute of a node from its attribute list, telling a missing attribute from an empty one.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/bstr.h"

namespace ulvenic {

// True when the node has the attribute and its value is text: text and attribute, when given, receive the
// text and the attribute node. The outs given are set to null first (they
// are outs: what they held is not freed); false at once for a null node or name, or
// when neither out is given. DOM failures throw ComError.
bool SelectAttributeValue(IXMLDOMNode* node, const char16_t* name, BSTR* text, IXMLDOMNode** attribute);

} // namespace ulvenic
