/*
 * Wraps the XPath selections and attribute reads of the DOM so that failed calls throw, while an
 * absent node or attribute comes back as an empty result.
 */
#include "objects/node_selection.h"

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"

namespace casperon {

using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMNode> SelectNode(IXMLDOMNode* node, std::u16string_view path) {
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(node->selectSingleNode(CComBSTR(path), &found));
    return found;
}

std::vector<CComPtr<IXMLDOMNode>> SelectNodes(IXMLDOMNode* node, std::u16string_view path) {
    CComPtr<IXMLDOMNodeList> list;
    throwIfFailed(node->selectNodes(CComBSTR(path), &list));
    std::vector<CComPtr<IXMLDOMNode>> nodes;
    for (;;) {
        // Declared inside the loop so that each round starts with a null pointer; the list signals
        // its end by leaving it null.
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(list->nextNode(&next));
        if (!next)
            return nodes;
        nodes.push_back(std::move(next));
    }
}

std::optional<std::string> AttributeOf(IXMLDOMNode* node, std::u16string_view name) {
    CComPtr<IXMLDOMElement> element;
    // Text, comment and other non-element nodes lack this interface and count as having no
    // attribute.
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element))))
        return std::nullopt;
    CComVariant value;
    throwIfFailed(element->getAttribute(CComBSTR(name), &value));
    // A missing attribute yields VT_NULL and so nullopt, whereas one present but empty yields an
    // empty string.
    if (value.vt != VT_BSTR)
        return std::nullopt;
    return tessaly::com::toUtf8(tessaly::com::view(value.bstrVal));
}

} // namespace casperon
