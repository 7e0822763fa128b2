/*
 * Walks the direct children of a DOM node in sibling order to find the first element of a given
 * name, and reads that element's text through the same search. Failing DOM calls throw instead of
 * ending the search quietly.
 */
#include "property_element/child_element.h"

#include "com/combstr.h"
#include "com/comerror.h"

namespace ulvenic {

using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMElement> FirstChildElement(IXMLDOMNode* node, std::u16string_view name) {
    if (!node)
        return nullptr;
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(node->get_firstChild(&child));
    while (child) {
        DOMNodeType type = NODE_INVALID;
        throwIfFailed(child->get_nodeType(&type));
        if (type == NODE_ELEMENT) {
            CComBSTR childName;
            throwIfFailed(child->get_nodeName(&childName));
            CComPtr<IXMLDOMElement> element;
            // nodeName includes any namespace prefix, so name must equal the qualified name, case
            // included.
            if (childName.view() == name && SUCCEEDED(child->QueryInterface(&element)))
                return element;
        }
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(child->get_nextSibling(&next));
        child = next;
    }
    return nullptr;
}

CComBSTR FirstChildText(IXMLDOMNode* node, std::u16string_view name) {
    CComBSTR text;
    const CComPtr<IXMLDOMElement> child = FirstChildElement(node, name);
    if (child)
        throwIfFailed(child->get_text(&text));
    // A missing child and a null text both end as the same empty string, so callers cannot tell
    // them apart.
    return text ? text : CComBSTR(u"");
}

} // namespace ulvenic
