// LINKED properties: a property whose value element refers, through its objectref, to another property
// element (a linked copier profile's properties refer to those of its local profile).
#pragma once

#include "XmlDom.h"
#include "com/comptr.h"

namespace ulvenic {

// The property element whose value the element shows: the element itself, or for a LINKED property the end of
// its chain of references, selected from context. Null when a reference selects nothing or the chain is
// longer than eight links (a cycle).
CComPtr<IXMLDOMNode> LinkedValueHolder(IXMLDOMNode* element, IXMLDOMNode* context);

} // namespace ulvenic
