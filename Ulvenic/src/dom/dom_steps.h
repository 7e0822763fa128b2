// The DOM steps that the profile collections and their data files share. DOM failures throw ComError; a
// node that must be there and is not throws 0x82151104.
#pragma once

#include <string_view>
#include <vector>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace ulvenic {

// A new free-threaded document.
CComPtr<IXMLDOMDocument> NewDocument();
// The first node that the XPath selects below node; null for none.
CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, std::u16string_view xpath);
// The same when there must be one.
CComPtr<IXMLDOMNode> SelectRequired(IXMLDOMNode* node, std::u16string_view xpath);
// The text of the node; empty for none.
CComBSTR TextOf(IXMLDOMNode* node);
// The child nodes of the node, in document order.
std::vector<CComPtr<IXMLDOMNode>> ChildrenOf(IXMLDOMNode* node);
// A deep or shallow copy of the node, in no tree.
CComPtr<IXMLDOMNode> CopyOf(IXMLDOMNode* node, bool deep);
// Appends child to parent; a refusal of the DOM throws 0x82151104.
void Append(IXMLDOMNode* parent, IXMLDOMNode* child);
// Takes the node out of its parent, when it has one.
void Detach(IXMLDOMNode* node);

} // namespace ulvenic
