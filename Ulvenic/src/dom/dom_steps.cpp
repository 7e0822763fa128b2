/*
 * Wraps single MSXML DOM calls so that a failed HRESULT becomes a ComError and new nodes come back
 * in smart pointers. Lookups exist in a tolerant form, where no match gives null, and a strict one
 * built on it that throws. Detach is the exception: it swallows DOM failures, so cleanup code can
 * call it while another error is in flight.
 */
#include "dom/dom_steps.h"

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "xml/dom.h"

namespace ulvenic {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

CComPtr<IXMLDOMDocument> NewDocument() {
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)));
    if (!document)
        throw ComError(E_FAIL);
    return document;
}

CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> found;
    // No match is S_FALSE, a success code, so it passes and found stays null.
    throwIfFailed(node->selectSingleNode(CComBSTR(xpath), &found));
    return found;
}

CComPtr<IXMLDOMNode> SelectRequired(IXMLDOMNode* node, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> found = Select(node, xpath);
    if (!found)
        throw ComError(TLB_QVR_E_XML_ERR);
    return found;
}

CComBSTR TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    if (node)
        throwIfFailed(node->get_text(&text));
    return text;
}

// The list is complete before the caller sees it, so a caller may remove nodes while walking the
// result.
std::vector<CComPtr<IXMLDOMNode>> ChildrenOf(IXMLDOMNode* node) {
    std::vector<CComPtr<IXMLDOMNode>> children;
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(node->get_firstChild(&child));
    while (child) {
        children.push_back(child);
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(child->get_nextSibling(&next));
        child = next;
    }
    return children;
}

CComPtr<IXMLDOMNode> CopyOf(IXMLDOMNode* node, bool deep) {
    CComPtr<IXMLDOMNode> copy;
    throwIfFailed(node->cloneNode(deep ? VARIANT_TRUE : VARIANT_FALSE, &copy));
    if (!copy)
        throw ComError(TLB_QVR_E_XML_ERR);
    return copy;
}

void Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> appended;
    if (FAILED(parent->appendChild(child, &appended)))
        throw ComError(TLB_QVR_E_XML_ERR);
}

void Detach(IXMLDOMNode* node) {
    CComPtr<IXMLDOMNode> parent;
    // A document or a node in no tree has no parent; that counts as done.
    if (FAILED(node->get_parentNode(&parent)) || !parent)
        return;
    CComPtr<IXMLDOMNode> removed;
    parent->removeChild(node, &removed);
}

} // namespace ulvenic
