/*
 * Two callbacks for CXML::ForEachNode, one emptying a node and one detaching it; both ignore the
 * context and throw a ComError when a DOM call fails.
 */
#include "framework/node_callbacks.h"

#include "com/combstr.h"
#include "com_check.h"

namespace QVR {

using detail::check;
using detail::require;

void ClearNodeText(CComPtr<IXMLDOMNode> node, void*) {
    const CComBSTR empty(u"");
    check(require(node.p)->put_text(empty));
}

void RemoveNodeFromParent(CComPtr<IXMLDOMNode> node, void*) {
    CComPtr<IXMLDOMNode> parent;
    check(require(node.p)->get_parentNode(&parent));
    // A node without a parent is already detached.
    if (!parent)
        return;
    CComPtr<IXMLDOMNode> removed;
    check(parent->removeChild(node, &removed));
}

} // namespace QVR
