// The list objects of the DOM: the live children of a node, the nodes a selection found, the attributes of an
// element.
#pragma once

#include <string>

#include "XmlDom.h"
#include "xml/node_list.h"

namespace tessaly::xml::com {

HRESULT createChildList(const Node& parent, IXMLDOMNodeList** out);
// Also answers IXMLDOMSelection.
HRESULT createSelection(const Node& context, const std::string& expression, NodeList found,
                        IXMLDOMNodeList** out);
HRESULT createAttributeMap(const Node& element, IXMLDOMNamedNodeMap** out);

} // namespace tessaly::xml::com
