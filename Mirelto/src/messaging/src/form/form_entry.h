// The attributes of an operation's entry (HTTPPROFILE/<operation>) in the copier description.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"

namespace QVR::detail {

// The attribute ("url", "action") of the entry whose form the operation posts; null when the operation has
// no form in that mode, the attribute is missing or the selection fails.
CComBSTR FormEntryAttribute(IXMLDOMNode* description, LONG operation, bool deleteMode,
                            std::string_view attribute);

// The text of the first node that the expression selects below the node; null when nothing is selected or
// the selection fails.
CComBSTR SelectedText(IXMLDOMNode* node, const CComBSTR& expression);

// The text of the node's attribute; a missing attribute throws ComError(E_POINTER).
CComBSTR RequiredAttribute(IXMLDOMNode* node, std::u16string_view expression);

} // namespace QVR::detail
