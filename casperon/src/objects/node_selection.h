// Selections and attribute reads that the document objects share. DOM failures throw ComError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "XmlDom.h"
#include "com/comptr.h"

namespace casperon {

// The first node the path selects below node; null when none.
CComPtr<IXMLDOMNode> SelectNode(IXMLDOMNode* node, std::u16string_view path);
// Every node the path selects, in document order, taken before anything changes.
std::vector<CComPtr<IXMLDOMNode>> SelectNodes(IXMLDOMNode* node, std::u16string_view path);
// The attribute of an element; none when it does not have it (or the node is no element).
std::optional<std::string> AttributeOf(IXMLDOMNode* node, std::u16string_view name);

} // namespace casperon
