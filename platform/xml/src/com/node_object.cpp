/*
 * Wraps an engine node in one COM class that implements the interfaces of several node kinds at
 * once and reveals just those that fit the node it holds. createNodeObject makes the object, binds
 * the node and only then asks for the wanted interface, since the kind stored by bind decides what
 * QueryInterface answers. The same kind selects the interfaces that GetIDsOfNames and Invoke
 * search. Calls common to all kinds go through NodeMembers, and the rest work directly on the
 * node.
 */
#include "node_object.h"

#include <utility>

#include "XmlDom_dispatch.h"
#include "boundary.h"
#include "com/comobject.h"
#include "com/errorinfo.h"
#include "com/threadmodel.h"
#include "dispatch_chain.h"
#include "engine_node.h"
#include "node_members.h"
#include "xml/error.h"

namespace tessaly::xml::com {

namespace {

// Text has no base of its own here, as its interface is reached through IXMLDOMCDATASection.
// IXMLDOMNode is inherited several times over, so casts to it must name the path they take.
class DomNode : public CComObjectRootEx<CComMultiThreadModel>,
                public NodeMembers<DomNode, IXMLDOMElement, IXMLDOMAttribute, IXMLDOMCDATASection,
                                   IXMLDOMComment, IXMLDOMProcessingInstruction, IXMLDOMDocumentFragment>,
                public IEngineNode,
                public ISupportErrorInfo {
public:
    // Must run before the object is handed out. The kind is read first, because n is moved from on
    // the next line.
    void bind(Node n) {
        type_ = n.type();
        node_ = std::move(n);
    }
    const Node& engineNode() const noexcept override { return node_; }

    HRESULT _InternalQueryInterface(REFIID riid, void** ppv) {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        void* found = nullptr;
        // These three share one pointer. COM compares IUnknown pointers to tell whether two
        // references mean the same object, so the path must not vary.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IXMLDOMNode)) {
            found = asNode();
        } else if (riid == __uuidof(IEngineNode)) {
            found = static_cast<IEngineNode*>(this);
        } else if (riid == __uuidof(ISupportErrorInfo)) {
            found = static_cast<ISupportErrorInfo*>(this);
        } else if (riid == __uuidof(IXMLDOMElement) && type_ == NodeType::Element) {
            found = static_cast<IXMLDOMElement*>(this);
        } else if (riid == __uuidof(IXMLDOMAttribute) && type_ == NodeType::Attribute) {
            found = static_cast<IXMLDOMAttribute*>(this);
        } else if (riid == __uuidof(IXMLDOMCDATASection) && type_ == NodeType::CDataSection) {
            found = static_cast<IXMLDOMCDATASection*>(this);
        } else if (riid == __uuidof(IXMLDOMText) && isText()) {
            // A CDATA section is a text as well, so it answers both this interface and its own,
            // while a plain text node answers only this one of the two.
            found = static_cast<IXMLDOMText*>(static_cast<IXMLDOMCDATASection*>(this));
        } else if (riid == __uuidof(IXMLDOMCharacterData) && (isText() || type_ == NodeType::Comment)) {
            found = characterData();
        } else if (riid == __uuidof(IXMLDOMComment) && type_ == NodeType::Comment) {
            found = static_cast<IXMLDOMComment*>(this);
        } else if (riid == __uuidof(IXMLDOMProcessingInstruction) &&
                   type_ == NodeType::ProcessingInstruction) {
            found = static_cast<IXMLDOMProcessingInstruction*>(this);
        } else if (riid == __uuidof(IXMLDOMDocumentFragment) && type_ == NodeType::DocumentFragment) {
            found = static_cast<IXMLDOMDocumentFragment*>(this);
        }
        if (!found) {
            return E_NOINTERFACE;
        }
        *ppv = found;
        // The count belongs to the object as a whole, so adding the reference through asNode is
        // right for whichever interface was found.
        asNode()->AddRef();
        return S_OK;
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

    // IXMLDOMElement
    HRESULT get_tagName(BSTR* out) override { return get_nodeName(out); }
    HRESULT getAttribute(BSTR name, VARIANT* out) override {
        if (!out) {
            return E_POINTER;
        }
        // Set to VT_NULL before any work, so that a missing attribute and a failed lookup both
        // leave a defined value. The missing one is reported as S_FALSE, not as an error.
        VariantInit(out);
        out->vt = VT_NULL;
        return guarded([&] {
            const auto value = node_.getAttribute(utf8(name));
            if (!value) {
                return S_FALSE;
            }
            putText(out, *value);
            return S_OK;
        });
    }
    HRESULT setAttribute(BSTR name, VARIANT value) override {
        return guarded([&] {
            // Converted before the engine is called, so a value without a text form leaves the
            // attribute unchanged.
            const std::string converted = convertedText(value);
            node_.setAttribute(utf8(name), converted);
            return S_OK;
        });
    }
    HRESULT removeAttribute(BSTR name) override {
        return guarded([&] {
            node_.removeAttribute(utf8(name));
            return S_OK;
        });
    }
    HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** out) override {
        return nodeOut(out, [&] { return node_.attributeNode(utf8(name)); });
    }
    HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** out) override {
        return changedNodeOut(out, [&] { return node_.setAttributeNode(engineNodeOf(attribute)); });
    }
    HRESULT removeAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** out) override {
        return changedNodeOut(out, [&] {
            const Node target = engineNodeOf(attribute);
            // The engine removes by name, so ownership has to be checked first. Without this,
            // passing the "id" attribute of another element would remove this element's own "id".
            if (target.ownerElement() != node_) {
                throw Error(Errc::NotChild, "the attribute does not belong to this element");
            }
            return node_.removeAttributeNode(target.name());
        });
    }

    // IXMLDOMAttribute
    HRESULT get_name(BSTR* out) override { return get_nodeName(out); }
    HRESULT get_value(VARIANT* out) override { return get_nodeValue(out); }
    HRESULT put_value(VARIANT value) override { return put_nodeValue(value); }

    // IXMLDOMCharacterData and IXMLDOMProcessingInstruction
    HRESULT get_data(BSTR* out) override {
        // A missing value reads as an empty text here, whereas get_nodeValue reports it as
        // VT_NULL.
        return textOut(out, [&] { return node_.value().value_or(std::string()); });
    }
    HRESULT put_data(BSTR data) override {
        return guarded([&] {
            node_.setValue(utf8(data));
            return S_OK;
        });
    }
    HRESULT get_length(LONG* out) override {
        if (!out) {
            return E_POINTER;
        }
        // The length counts UTF-16 units, as BSTR callers expect, not the bytes of the engine's
        // UTF-8 text. "é" takes two bytes but counts 1, and a character beyond U+FFFF counts 2.
        return guarded([&] {
            *out = static_cast<LONG>(tessaly::com::toUtf16(node_.value().value_or(std::string())).size());
            return S_OK;
        });
    }
    HRESULT get_target(BSTR* out) override { return get_nodeName(out); }

    // Offers the interface of the node's kind first and IXMLDOMNode second. Invoke must list the
    // same interfaces for each kind, or an id found here would not lead to its method there.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        switch (type_) {
        case NodeType::Element:
            return idsOfNames({level<IXMLDOMElement>(this), level<IXMLDOMNode>(asNode())}, names, count, ids);
        case NodeType::Attribute:
            return idsOfNames({level<IXMLDOMAttribute>(this), level<IXMLDOMNode>(asNode())}, names, count,
                              ids);
        case NodeType::ProcessingInstruction:
            return idsOfNames({level<IXMLDOMProcessingInstruction>(this), level<IXMLDOMNode>(asNode())},
                              names, count, ids);
        // Texts, CDATA sections and comments share the character data interface. Other kinds, such
        // as a document fragment, have only the members of IXMLDOMNode.
        default:
            return isText() || type_ == NodeType::Comment
                       ? idsOfNames(
                             {level<IXMLDOMCharacterData>(characterData()), level<IXMLDOMNode>(asNode())},
                             names, count, ids)
                       : idsOfNames({level<IXMLDOMNode>(asNode())}, names, count, ids);
        }
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        // Binds the unchanging arguments once, so that the cases below differ only in the
        // interfaces they list.
        const auto call = [&](std::initializer_list<DispatchLevel> levels) {
            return invoke(levels, id, riid, lcid, flags, params, result, excepInfo, argErr);
        };
        switch (type_) {
        case NodeType::Element:
            return call({level<IXMLDOMElement>(this), level<IXMLDOMNode>(asNode())});
        case NodeType::Attribute:
            return call({level<IXMLDOMAttribute>(this), level<IXMLDOMNode>(asNode())});
        case NodeType::ProcessingInstruction:
            return call({level<IXMLDOMProcessingInstruction>(this), level<IXMLDOMNode>(asNode())});
        default:
            return isText() || type_ == NodeType::Comment
                       ? call({level<IXMLDOMCharacterData>(characterData()), level<IXMLDOMNode>(asNode())})
                       : call({level<IXMLDOMNode>(asNode())});
        }
    }

private:
    bool isText() const noexcept { return type_ == NodeType::Text || type_ == NodeType::CDataSection; }
    // The one path by which this class reaches IXMLDOMNode, going through IXMLDOMElement whatever
    // the node's kind. A direct cast would be ambiguous.
    IXMLDOMNode* asNode() noexcept { return static_cast<IXMLDOMNode*>(static_cast<IXMLDOMElement*>(this)); }
    // Meant for texts, CDATA sections and comments only, and the callers check this first. Any
    // kind but a comment takes the CDATA path.
    IXMLDOMCharacterData* characterData() noexcept {
        if (type_ == NodeType::Comment) {
            return static_cast<IXMLDOMCharacterData*>(static_cast<IXMLDOMComment*>(this));
        }
        return static_cast<IXMLDOMCharacterData*>(static_cast<IXMLDOMCDATASection*>(this));
    }

    Node node_;
    // A copy of the node's kind, set by bind. The Element default has no meaning until then.
    NodeType type_ = NodeType::Element;
};

} // namespace

// The new object starts with no references. The AddRef holds it during QueryInterface, and the
// Release drops that hold: on success the count goes 1, 2, 1 and the caller owns the last one, on
// failure it goes 1, 0 and the object is destroyed.
HRESULT createNodeObject(Node n, REFIID iid, void** out) {
    CComObject<DomNode>* object = nullptr;
    if (HRESULT hr = CComObject<DomNode>::CreateInstance(&object); FAILED(hr)) {
        return hr;
    }
    object->bind(std::move(n));
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

} // namespace tessaly::xml::com
