// The members every DOM node object shares (IXMLDOMNode), written once over the engine node of the object.
#pragma once

#include "XmlDom.h"
#include "xml/node.h"

namespace tessaly::xml::com::members {

HRESULT nodeName(const Node& n, BSTR* out);
HRESULT getNodeValue(const Node& n, VARIANT* out);
// The value is converted to text before the node is touched, so the variant need not hold a string
// already.
HRESULT putNodeValue(const Node& n, const VARIANT& value);
HRESULT nodeType(const Node& n, DOMNodeType* out);
HRESULT parentNode(const Node& n, IXMLDOMNode** out);
HRESULT childNodes(const Node& n, IXMLDOMNodeList** out);
HRESULT firstChild(const Node& n, IXMLDOMNode** out);
HRESULT lastChild(const Node& n, IXMLDOMNode** out);
HRESULT previousSibling(const Node& n, IXMLDOMNode** out);
HRESULT nextSibling(const Node& n, IXMLDOMNode** out);
// Succeeds with S_FALSE and a null map for a node that is not an element, so callers must test the
// pointer and not just the HRESULT.
HRESULT attributes(const Node& n, IXMLDOMNamedNodeMap** out);
// The child must be an object of this DOM, because its engine node is taken out of it. The
// reference may be left out, but a variant holding a number or a string is refused.
HRESULT insertBefore(const Node& n, IXMLDOMNode* child, const VARIANT& reference, IXMLDOMNode** out);
// Neither child nor old may be null: engineNodeOf throws before the engine is asked to change
// anything.
HRESULT replaceChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode* old, IXMLDOMNode** out);
HRESULT removeChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode** out);
HRESULT appendChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode** out);
// Gives the answer both in out and as S_OK or S_FALSE. S_FALSE is a success code, so SUCCEEDED
// does not tell the two apart.
HRESULT hasChildNodes(const Node& n, VARIANT_BOOL* out);
HRESULT ownerDocument(const Node& n, IXMLDOMDocument** out);
HRESULT cloneNode(const Node& n, VARIANT_BOOL deep, IXMLDOMNode** out);
HRESULT nodeTypeString(const Node& n, BSTR* out);
HRESULT readText(const Node& n, BSTR* out);
HRESULT writeText(const Node& n, BSTR text);
HRESULT xmlText(const Node& n, BSTR* out);
HRESULT transformNode(const Node& n, IXMLDOMNode* stylesheet, BSTR* out);
HRESULT selectNodes(const Node& n, BSTR expression, IXMLDOMNodeList** out);
HRESULT selectSingleNode(const Node& n, BSTR expression, IXMLDOMNode** out);
HRESULT namespaceURI(const Node& n, BSTR* out);
HRESULT prefix(const Node& n, BSTR* out);
HRESULT baseName(const Node& n, BSTR* out);
// The output holds either an IStream, which receives the result as bytes from its current
// position, or a document of this DOM, which is filled instead. An object offering IStream is
// treated as a stream even if it is a node too.
HRESULT transformNodeToObject(const Node& n, IXMLDOMNode* stylesheet, const VARIANT& output);

} // namespace tessaly::xml::com::members

namespace tessaly::xml::com {

// Implements IXMLDOMNode in every one of Bases; Derived supplies node().
template <class Derived, class... Bases>
class NodeMembers : public Bases... {
public:
    // clang-format off
    HRESULT get_nodeName(BSTR* o) override { return members::nodeName(n(), o); }
    // Each of Bases brings its own copy of the IXMLDOMNode methods. One function with the matching
    // signature overrides the method in all of them, so a call gives the same result through
    // whichever base it comes.
    HRESULT get_nodeValue(VARIANT* o) override { return members::getNodeValue(n(), o); }
    // The variant comes by value, as the interface demands, and goes on by reference. No second
    // copy is made, and its contents stay the caller's to free.
    HRESULT put_nodeValue(VARIANT v) override { return members::putNodeValue(n(), v); }
    HRESULT get_nodeType(DOMNodeType* o) override { return members::nodeType(n(), o); }
    HRESULT get_parentNode(IXMLDOMNode** o) override { return members::parentNode(n(), o); }
    HRESULT get_childNodes(IXMLDOMNodeList** o) override { return members::childNodes(n(), o); }
    HRESULT get_firstChild(IXMLDOMNode** o) override { return members::firstChild(n(), o); }
    HRESULT get_lastChild(IXMLDOMNode** o) override { return members::lastChild(n(), o); }
    HRESULT get_previousSibling(IXMLDOMNode** o) override { return members::previousSibling(n(), o); }
    HRESULT get_nextSibling(IXMLDOMNode** o) override { return members::nextSibling(n(), o); }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** o) override { return members::attributes(n(), o); }
    HRESULT insertBefore(IXMLDOMNode* c, VARIANT r, IXMLDOMNode** o) override { return members::insertBefore(n(), c, r, o); }
    HRESULT replaceChild(IXMLDOMNode* c, IXMLDOMNode* old, IXMLDOMNode** o) override { return members::replaceChild(n(), c, old, o); }
    HRESULT removeChild(IXMLDOMNode* c, IXMLDOMNode** o) override { return members::removeChild(n(), c, o); }
    HRESULT appendChild(IXMLDOMNode* c, IXMLDOMNode** o) override { return members::appendChild(n(), c, o); }
    HRESULT hasChildNodes(VARIANT_BOOL* o) override { return members::hasChildNodes(n(), o); }
    HRESULT get_ownerDocument(IXMLDOMDocument** o) override { return members::ownerDocument(n(), o); }
    HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** o) override { return members::cloneNode(n(), deep, o); }
    HRESULT get_nodeTypeString(BSTR* o) override { return members::nodeTypeString(n(), o); }
    HRESULT get_text(BSTR* o) override { return members::readText(n(), o); }
    HRESULT put_text(BSTR t) override { return members::writeText(n(), t); }
    HRESULT get_xml(BSTR* o) override { return members::xmlText(n(), o); }
    HRESULT transformNode(IXMLDOMNode* s, BSTR* o) override { return members::transformNode(n(), s, o); }
    HRESULT selectNodes(BSTR e, IXMLDOMNodeList** o) override { return members::selectNodes(n(), e, o); }
    HRESULT selectSingleNode(BSTR e, IXMLDOMNode** o) override { return members::selectSingleNode(n(), e, o); }
    HRESULT get_namespaceURI(BSTR* o) override { return members::namespaceURI(n(), o); }
    HRESULT get_prefix(BSTR* o) override { return members::prefix(n(), o); }
    HRESULT get_baseName(BSTR* o) override { return members::baseName(n(), o); }
    HRESULT transformNodeToObject(IXMLDOMNode* s, VARIANT out) override { return members::transformNodeToObject(n(), s, out); }
    // A count of 0 tells automation clients that no type information is offered, so they have to
    // work through GetIDsOfNames and Invoke.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    // With a count of 0 no index can be valid. The pointer is still cleared, so that the caller
    // does not release a stray value.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    // clang-format on

protected:
    // Protected, so outside code cannot delete an object through a NodeMembers pointer. Its
    // lifetime is governed by Release.
    ~NodeMembers() = default;

private:
    // Reaches the engine node without a virtual call through NodeMembers. The cast holds only if
    // Derived is the very class that inherits from this instantiation, and Derived must offer an
    // accessible engineNode(). The node is returned by reference, so it has to be stored in the
    // object, not built on the fly.
    const Node& n() const noexcept { return static_cast<const Derived*>(this)->engineNode(); }
};

} // namespace tessaly::xml::com
