// Callbacks for CXML::ForEachNode that the document save uses.
#pragma once

#include "XmlDom.h"
#include "com/comptr.h"

namespace QVR {

// Empties the node's text (an element keeps no child content).
void ClearNodeText(CComPtr<IXMLDOMNode> node, void* context);
// Removes the node from its parent; a node without parent is left alone.
void RemoveNodeFromParent(CComPtr<IXMLDOMNode> node, void* context);

} // namespace QVR
