/*
 * Carries out the calls shared by the DOM's node objects as free functions over an engine Node, so
 * that NodeMembers has only to forward. Incoming COM values are first turned into engine values,
 * nodes by engineNodeOf and texts by utf8 or convertedText. The engine then does the work, and its
 * result leaves through textOut, nodeOut or changedNodeOut. Functions that fill their out
 * parameter without those helpers test it for null first and do the rest inside guarded. Nothing
 * is remembered between calls.
 */
#include "node_members.h"

#include "boundary.h"
#include "com/comptr.h"
#include "com/stream.h"
#include "engine_node.h"
#include "node_lists.h"
#include "stream_io.h"
#include "xml/document.h"
#include "xml/error.h"

namespace tessaly::xml::com::members {

namespace {

// Refuses a null out pointer and otherwise resets the target, so that the caller finds null there
// when the later work fails or has nothing to create.
template <class T>
HRESULT checkOut(T* out) {
    if (!out) {
        return E_POINTER;
    }
    *out = T{};
    return S_OK;
}

// A node argument that may be missing: empty, null or an omitted optional argument.
Node optionalNode(const VARIANT& v) {
    // The argument may be a reference to another variant. One level is followed, and the cases
    // below look at the inner value.
    const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
    switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
        return {};
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // Reading punkVal serves both cases, since IDispatch derives from IUnknown and the two
        // pointers share the variant's storage. A null pointer counts as no reference, while an
        // object that is no node of this DOM makes engineNodeOf throw.
        return value->punkVal ? engineNodeOf(value->punkVal) : Node();
    default:
        throw Error(Errc::InvalidArgument, "the reference is not a node");
    }
}

} // namespace

HRESULT nodeName(const Node& n, BSTR* out) {
    return textOut(out, [&] { return n.name(); });
}

HRESULT getNodeValue(const Node& n, VARIANT* out) {
    if (!out) {
        return E_POINTER;
    }
    // VariantInit does not free earlier contents, so out is treated as uninitialised memory. It
    // also leaves VT_EMPTY behind if reading the value throws.
    VariantInit(out);
    return guarded([&] {
        const auto value = n.value();
        if (!value) {
            // A node without a value is kept apart from one with an empty text: the first gives
            // VT_NULL and S_FALSE, the second a text and S_OK.
            out->vt = VT_NULL;
            return S_FALSE;
        }
        putText(out, *value);
        return S_OK;
    });
}

HRESULT putNodeValue(const Node& n, const VARIANT& value) {
    return guarded([&] {
        // The conversion finishes before setValue is entered, so a variant that cannot be
        // converted leaves the node as it was.
        n.setValue(convertedText(value));
        return S_OK;
    });
}

HRESULT nodeType(const Node& n, DOMNodeType* out) {
    if (!out) {
        return E_POINTER;
    }
    return guarded([&] {
        *out = static_cast<DOMNodeType>(n.type());
        return S_OK;
    });
}

HRESULT parentNode(const Node& n, IXMLDOMNode** out) {
    return nodeOut(out, [&] { return n.parent(); });
}
HRESULT firstChild(const Node& n, IXMLDOMNode** out) {
    return nodeOut(out, [&] { return n.firstChild(); });
}
HRESULT lastChild(const Node& n, IXMLDOMNode** out) {
    return nodeOut(out, [&] { return n.lastChild(); });
}
HRESULT previousSibling(const Node& n, IXMLDOMNode** out) {
    return nodeOut(out, [&] { return n.previousSibling(); });
}
HRESULT nextSibling(const Node& n, IXMLDOMNode** out) {
    return nodeOut(out, [&] { return n.nextSibling(); });
}

HRESULT childNodes(const Node& n, IXMLDOMNodeList** out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] { return createChildList(n, out); });
}

HRESULT attributes(const Node& n, IXMLDOMNamedNodeMap** out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    // For other kinds of node the null stored by checkOut stays in place.
    return guarded([&] { return n.type() == NodeType::Element ? createAttributeMap(n, out) : S_FALSE; });
}

HRESULT insertBefore(const Node& n, IXMLDOMNode* child, const VARIANT& reference, IXMLDOMNode** out) {
    // A missing reference reaches the engine as an empty Node, not as an error.
    return changedNodeOut(out, [&] { return n.insertBefore(engineNodeOf(child), optionalNode(reference)); });
}

HRESULT replaceChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode* old, IXMLDOMNode** out) {
    return changedNodeOut(out, [&] { return n.replaceChild(engineNodeOf(child), engineNodeOf(old)); });
}

HRESULT removeChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode** out) {
    return changedNodeOut(out, [&] { return n.removeChild(engineNodeOf(child)); });
}

HRESULT appendChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode** out) {
    return changedNodeOut(out, [&] { return n.appendChild(engineNodeOf(child)); });
}

HRESULT hasChildNodes(const Node& n, VARIANT_BOOL* out) {
    if (!out) {
        return E_POINTER;
    }
    return guarded([&] {
        const bool has = n.hasChildNodes();
        putBool(out, has);
        return has ? S_OK : S_FALSE;
    });
}

HRESULT ownerDocument(const Node& n, IXMLDOMDocument** out) {
    return nodeOut(out, [&] { return n.ownerDocument(); });
}

HRESULT cloneNode(const Node& n, VARIANT_BOOL deep, IXMLDOMNode** out) {
    // Comparing with VARIANT_FALSE, which is 0, makes both VARIANT_TRUE (-1) and a plain 1 from a
    // C++ caller ask for a deep copy.
    return nodeOut(out, [&] { return n.cloneNode(deep != VARIANT_FALSE); });
}

HRESULT nodeTypeString(const Node& n, BSTR* out) {
    return textOut(out, [&] {
        // Indexed by the numeric value of NodeType, so the order is fixed: 1 gives "element", 9
        // gives "document" and 12 gives "notation". The empty entry at 0 only makes the list start
        // at 1.
        static constexpr const char* names[] = {"",
                                                "element",
                                                "attribute",
                                                "text",
                                                "cdatasection",
                                                "entityreference",
                                                "entity",
                                                "processinginstruction",
                                                "comment",
                                                "document",
                                                "documenttype",
                                                "documentfragment",
                                                "notation"};
        return names[static_cast<int>(n.type())];
    });
}

HRESULT readText(const Node& n, BSTR* out) {
    return textOut(out, [&] { return n.text(); });
}

HRESULT writeText(const Node& n, BSTR text) {
    return guarded([&] {
        n.setText(utf8(text));
        return S_OK;
    });
}

HRESULT xmlText(const Node& n, BSTR* out) {
    return textOut(out, [&] { return n.xml(); });
}

HRESULT transformNode(const Node& n, IXMLDOMNode* stylesheet, BSTR* out) {
    return textOut(out, [&] { return n.transformNode(engineNodeOf(stylesheet)); });
}

HRESULT selectNodes(const Node& n, BSTR expression, IXMLDOMNodeList** out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
        // Converted once and used twice: to run the query, and by the new list, which takes the
        // expression and the context node along with the nodes found.
        const std::string text = utf8(expression);
        return createSelection(n, text, n.selectNodes(text), out);
    });
}

HRESULT selectSingleNode(const Node& n, BSTR expression, IXMLDOMNode** out) {
    return nodeOut(out, [&] { return n.selectSingleNode(utf8(expression)); });
}

HRESULT namespaceURI(const Node& n, BSTR* out) {
    return textOut(out, [&] { return n.namespaceUri(); });
}
HRESULT prefix(const Node& n, BSTR* out) {
    return textOut(out, [&] { return n.prefix(); });
}
HRESULT baseName(const Node& n, BSTR* out) {
    return textOut(out, [&] { return n.baseName(); });
}

HRESULT transformNodeToObject(const Node& n, IXMLDOMNode* stylesheet, const VARIANT& output) {
    return guarded([&] {
        const VARIANT* target = output.vt == (VT_BYREF | VT_VARIANT) ? output.pvarVal : &output;
        if ((target->vt != VT_UNKNOWN && target->vt != VT_DISPATCH) || !target->punkVal) {
            throw Error(Errc::InvalidArgument, "the output must be a document or a stream");
        }
        const Node style = engineNodeOf(stylesheet);
        CComPtr<IStream> stream;
        // A stream is tried first. Failure here is no error, it only means that the target has to
        // be a document.
        if (SUCCEEDED(
                target->punkVal->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&stream)))) {
            // The whole result is built in memory before the first write, so a transformation that
            // throws leaves the stream untouched.
            writeAll(stream, n.transformNodeToBytes(style));
            return S_OK;
        }
        // An object that is neither a stream nor a node of this DOM ends here, because
        // engineNodeOf throws.
        Document result = Document::fromNode(engineNodeOf(target->punkVal));
        n.transformNodeToDocument(style, result);
        return S_OK;
    });
}

} // namespace tessaly::xml::com::members
