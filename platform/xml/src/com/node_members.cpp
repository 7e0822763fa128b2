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
    const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
    switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
        return {};
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return value->punkVal ? engineNodeOf(value->punkVal) : Node();
    default:
        throw Error(Errc::InvalidArgument, "the reference is not a node");
    }
}

template <class I>
HRESULT answerNode(const Node& found, I** out) {
    return putNode(found, out);
}

} // namespace

HRESULT nodeName(const Node& n, BSTR* out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
        putText(out, n.name());
        return S_OK;
    });
}

HRESULT getNodeValue(const Node& n, VARIANT* out) {
    if (!out) {
        return E_POINTER;
    }
    VariantInit(out);
    return guarded([&] {
        const auto value = n.value();
        if (!value) {
            out->vt = VT_NULL;
            return S_FALSE;
        }
        putText(out, *value);
        return S_OK;
    });
}

HRESULT putNodeValue(const Node& n, const VARIANT& value) {
    return guarded([&] {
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

#define TESSALY_NAVIGATION(member, call)                                                                     \
    HRESULT member(const Node& n, IXMLDOMNode** out) {                                                       \
        if (HRESULT hr = checkOut(out); FAILED(hr)) {                                                        \
            return hr;                                                                                       \
        }                                                                                                    \
        return guarded([&] { return answerNode(n.call(), out); });                                           \
    }
TESSALY_NAVIGATION(parentNode, parent)
TESSALY_NAVIGATION(firstChild, firstChild)
TESSALY_NAVIGATION(lastChild, lastChild)
TESSALY_NAVIGATION(previousSibling, previousSibling)
TESSALY_NAVIGATION(nextSibling, nextSibling)
#undef TESSALY_NAVIGATION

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
    return guarded([&] { return n.type() == NodeType::Element ? createAttributeMap(n, out) : S_FALSE; });
}

HRESULT insertBefore(const Node& n, IXMLDOMNode* child, const VARIANT& reference, IXMLDOMNode** out) {
    if (out) {
        *out = nullptr;
    }
    return guarded([&] {
        const Node inserted = n.insertBefore(engineNodeOf(child), optionalNode(reference));
        return out ? answerNode(inserted, out) : S_OK;
    });
}

HRESULT replaceChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode* old, IXMLDOMNode** out) {
    if (out) {
        *out = nullptr;
    }
    return guarded([&] {
        const Node replaced = n.replaceChild(engineNodeOf(child), engineNodeOf(old));
        return out ? answerNode(replaced, out) : S_OK;
    });
}

HRESULT removeChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode** out) {
    if (out) {
        *out = nullptr;
    }
    return guarded([&] {
        const Node removed = n.removeChild(engineNodeOf(child));
        return out ? answerNode(removed, out) : S_OK;
    });
}

HRESULT appendChild(const Node& n, IXMLDOMNode* child, IXMLDOMNode** out) {
    if (out) {
        *out = nullptr;
    }
    return guarded([&] {
        const Node appended = n.appendChild(engineNodeOf(child));
        return out ? answerNode(appended, out) : S_OK;
    });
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
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] { return putNode(n.ownerDocument(), out); });
}

HRESULT cloneNode(const Node& n, VARIANT_BOOL deep, IXMLDOMNode** out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] { return answerNode(n.cloneNode(deep != VARIANT_FALSE), out); });
}

HRESULT nodeTypeString(const Node& n, BSTR* out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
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
        putText(out, names[static_cast<int>(n.type())]);
        return S_OK;
    });
}

HRESULT readText(const Node& n, BSTR* out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
        putText(out, n.text());
        return S_OK;
    });
}

HRESULT writeText(const Node& n, BSTR text) {
    return guarded([&] {
        n.setText(utf8(text));
        return S_OK;
    });
}

HRESULT xmlText(const Node& n, BSTR* out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
        putText(out, n.xml());
        return S_OK;
    });
}

HRESULT transformNode(const Node& n, IXMLDOMNode* stylesheet, BSTR* out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
        putText(out, n.transformNode(engineNodeOf(stylesheet)));
        return S_OK;
    });
}

HRESULT selectNodes(const Node& n, BSTR expression, IXMLDOMNodeList** out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] {
        const std::string text = utf8(expression);
        return createSelection(n, text, n.selectNodes(text), out);
    });
}

HRESULT selectSingleNode(const Node& n, BSTR expression, IXMLDOMNode** out) {
    if (HRESULT hr = checkOut(out); FAILED(hr)) {
        return hr;
    }
    return guarded([&] { return answerNode(n.selectSingleNode(utf8(expression)), out); });
}

#define TESSALY_NAME_PART(member, call)                                                                      \
    HRESULT member(const Node& n, BSTR* out) {                                                               \
        if (HRESULT hr = checkOut(out); FAILED(hr)) {                                                        \
            return hr;                                                                                       \
        }                                                                                                    \
        return guarded([&] {                                                                                 \
            putText(out, n.call());                                                                          \
            return S_OK;                                                                                     \
        });                                                                                                  \
    }
TESSALY_NAME_PART(namespaceURI, namespaceUri)
TESSALY_NAME_PART(prefix, prefix)
TESSALY_NAME_PART(baseName, baseName)
#undef TESSALY_NAME_PART

HRESULT transformNodeToObject(const Node& n, IXMLDOMNode* stylesheet, const VARIANT& output) {
    return guarded([&] {
        const VARIANT* target = output.vt == (VT_BYREF | VT_VARIANT) ? output.pvarVal : &output;
        if ((target->vt != VT_UNKNOWN && target->vt != VT_DISPATCH) || !target->punkVal) {
            throw Error(Errc::InvalidArgument, "the output must be a document or a stream");
        }
        const Node style = engineNodeOf(stylesheet);
        CComPtr<IStream> stream;
        if (SUCCEEDED(
                target->punkVal->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&stream)))) {
            writeAll(stream, n.transformNodeToBytes(style));
            return S_OK;
        }
        Document result = Document::fromNode(engineNodeOf(target->punkVal));
        n.transformNodeToDocument(style, result);
        return S_OK;
    });
}

} // namespace tessaly::xml::com::members
