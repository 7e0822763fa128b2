// The child elements of a property element by name, found in its child list.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace ulvenic {

// The first child element of node named name; null when there is none. DOM failures throw ComError.
CComPtr<IXMLDOMElement> FirstChildElement(IXMLDOMNode* node, std::u16string_view name);

// The text of that child; empty when there is none.
CComBSTR FirstChildText(IXMLDOMNode* node, std::u16string_view name);

} // namespace ulvenic
