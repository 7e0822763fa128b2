/*
 * Selects the element afresh from node and path on each call and checks that it is one.
 */
#include "objects/bound_element.h"

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "objects/member_failure.h"

namespace casperon {

CComPtr<IXMLDOMNode> BoundElement(IXMLDOMNode* node, const CComBSTR& path) {
    CComPtr<IXMLDOMNode> element;
    if (node && path.Length() > 0)
        tessaly::com::throwIfFailed(node->selectSingleNode(path, &element));
    // A null node, an empty path and a selected attribute or text node all end in the same
    // failure.
    DOMNodeType type = NODE_INVALID;
    if (!element || FAILED(element->get_nodeType(&type)) || type != NODE_ELEMENT)
        throw MemberFailure(TLB_QVR_E_INVALIDOBJ);
    return element;
}

} // namespace casperon
