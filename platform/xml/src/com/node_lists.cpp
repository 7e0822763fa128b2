/*
 * Provides the COM collections that the DOM hands out. Child lists and attribute maps hold their
 * node and ask the engine at each call, so they follow changes to the tree; a selection holds the
 * nodes it was given. Each object has its own cursor for nextNode, guarded by its mutex and put
 * back by reset. The create functions at the end fill in an object's public fields before a caller
 * can see it, and those fields are not reassigned later.
 */
#include "node_lists.h"

#include <mutex>

#include "XmlDom_dispatch.h"
#include "boundary.h"
#include "com/comobject.h"
#include "com/dispatch_impl.h"
#include "com/threadmodel.h"
#include "dispatch_chain.h"
#include "engine_node.h"

namespace tessaly::xml::com {

namespace {

// Makes the object and answers it twice, as its own type for filling in fields and as IUnknown for
// the query that follows. No reference is taken here: the caller's QueryInterface takes the first.
template <class T>
HRESULT create(IUnknown*& unknown, T*& object) {
    CComObject<T>* created = nullptr;
    if (HRESULT hr = CComObject<T>::CreateInstance(&created); FAILED(hr)) {
        return hr;
    }
    object = created;
    unknown = created;
    return S_OK;
}

// Answers the index, or -1 when it is outside the list: with size 3, 2 stays 2, while 3 and -1
// give -1.
long checkedIndex(LONG index, std::size_t size) {
    return index < 0 || static_cast<std::size_t>(index) >= size ? -1 : index;
}

// get_item and get_length of a list that reads its node at each call; Derived supplies at(i) and count().
template <class Derived, class I>
class LiveNodes : public IDispatchImpl<I> {
public:
    HRESULT get_item(LONG index, IXMLDOMNode** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        // A negative index is stopped before the cast, which would turn it into a huge position.
        // One past the end goes on to at(). Nothing is locked between calls, so a length read
        // earlier may no longer fit.
        return guarded([&] { return index < 0 ? S_FALSE : putNode(self().at(std::size_t(index)), out); });
    }
    HRESULT get_length(LONG* out) override {
        if (!out) {
            return E_POINTER;
        }
        return guarded([&] {
            *out = static_cast<LONG>(self().count());
            return S_OK;
        });
    }

protected:
    // Protected and not virtual: the object is destroyed as its full COM type, not through this
    // base.
    ~LiveNodes() = default;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// Children of a node as they are at each call.
class ChildList : public CComObjectRootEx<CComMultiThreadModel>,
                  public LiveNodes<ChildList, IXMLDOMNodeList> {
public:
    Node parent;

    Node at(std::size_t index) const { return parent.childAt(index); }
    std::size_t count() const { return parent.childCount(); }

    BEGIN_COM_MAP(ChildList)
    COM_INTERFACE_ENTRY(IXMLDOMNodeList)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT nextNode(IXMLDOMNode** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        return guarded([&] {
            std::lock_guard lock(mutex_);
            // An empty current_ can mean not started or finished, and started_ tells them apart.
            // With children a and b the calls give a, b and then no node, and it stays that way
            // until reset, even if a child is appended meanwhile. The cursor is a node, not an
            // index, so inserting before it does not make the walk repeat a child.
            if (!started_) {
                current_ = parent.firstChild();
            } else if (current_) {
                current_.toNextSibling();
            }
            started_ = true;
            return putNode(current_, out);
        });
    }
    HRESULT reset() override {
        std::lock_guard lock(mutex_);
        started_ = false;
        // Also lets go of the node the cursor was holding.
        current_ = Node();
        return S_OK;
    }

private:
    std::mutex mutex_;
    Node current_;
    bool started_ = false;
};

// The nodes one selection found; removing them from the tree keeps them in the list.
class Selection : public CComObjectRootEx<CComMultiThreadModel>, public IXMLDOMSelection {
public:
    Node context;
    std::string expression;
    NodeList found;

    BEGIN_COM_MAP(Selection)
    COM_INTERFACE_ENTRY(IXMLDOMSelection)
    COM_INTERFACE_ENTRY(IXMLDOMNodeList)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_item(LONG index, IXMLDOMNode** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        return guarded([&] {
            // The index is checked here, so an invalid one answers S_FALSE with a null *out.
            const long i = checkedIndex(index, found.size());
            return i < 0 ? S_FALSE : putNode(found.at(std::size_t(i)), out);
        });
    }
    HRESULT get_length(LONG* out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = static_cast<LONG>(found.size());
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        return guarded([&] {
            std::lock_guard lock(mutex_);
            // next_ moves on before the node is wrapped, so a node whose wrapping fails is not
            // offered again. At the end it stays equal to the size, and further calls keep
            // answering S_FALSE.
            return next_ < found.size() ? putNode(found.at(next_++), out) : S_FALSE;
        });
    }
    HRESULT reset() override {
        std::lock_guard lock(mutex_);
        next_ = 0;
        return S_OK;
    }
    HRESULT get_expr(BSTR* out) override {
        if (!out) {
            return E_POINTER;
        }
        return guarded([&] {
            putText(out, expression);
            return S_OK;
        });
    }
    HRESULT get_context(IXMLDOMNode** out) override {
        return nodeOut(out, [&] { return context; });
    }
    // Neither the list nor next_ changes, so get_length answers the same number afterwards and a
    // walk under way continues.
    HRESULT removeAll() override {
        return guarded([&] {
            found.removeAll();
            return S_OK;
        });
    }
    // Zero announces that there is no type information, which is why GetTypeInfo refuses any
    // index. Names and ids are resolved from the interface metadata instead.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        // The selection's own members are searched before those of the node list it derives from;
        // Invoke uses the same order.
        return idsOfNames({level<IXMLDOMSelection>(this), level<IXMLDOMNodeList>(this)}, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return invoke({level<IXMLDOMSelection>(this), level<IXMLDOMNodeList>(this)}, id, riid, lcid, flags,
                      params, result, excepInfo, argErr);
    }

private:
    std::mutex mutex_;
    std::size_t next_ = 0;
};

// The attributes of an element as they are at each call.
class AttributeMap : public CComObjectRootEx<CComMultiThreadModel>,
                     public LiveNodes<AttributeMap, IXMLDOMNamedNodeMap> {
public:
    Node element;

    Node at(std::size_t index) const { return element.attributeAt(index); }
    std::size_t count() const { return element.attributeCount(); }

    BEGIN_COM_MAP(AttributeMap)
    COM_INTERFACE_ENTRY(IXMLDOMNamedNodeMap)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT getNamedItem(BSTR name, IXMLDOMNode** out) override {
        return nodeOut(out, [&] { return element.attributeNode(utf8(name)); });
    }
    HRESULT setNamedItem(IXMLDOMNode* item, IXMLDOMNode** out) override {
        // A null out is allowed: the attribute is set all the same, and only the answer is
        // dropped.
        return changedNodeOut(out, [&] { return element.setAttributeNode(engineNodeOf(item)); });
    }
    HRESULT removeNamedItem(BSTR name, IXMLDOMNode** out) override {
        if (out) {
            *out = nullptr;
        }
        return guarded([&] {
            const Node removed = element.removeAttributeNode(utf8(name));
            // Without out, the return code is the only sign of whether an attribute had that name:
            // S_OK when one was removed, S_FALSE when none was. This is why changedNodeOut, which
            // answers S_OK in that case, is not used here.
            return out ? putNode(removed, out) : (removed ? S_OK : S_FALSE);
        });
    }
    HRESULT nextNode(IXMLDOMNode** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        return guarded([&] {
            std::lock_guard lock(mutex_);
            // The cursor is a position among the attributes as they are now, not a node as in
            // ChildList. It counts up at each call, past the last attribute too, until reset.
            return putNode(at(next_++), out);
        });
    }
    HRESULT reset() override {
        std::lock_guard lock(mutex_);
        next_ = 0;
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::size_t next_ = 0;
};

} // namespace

HRESULT createChildList(const Node& parent, IXMLDOMNodeList** out) {
    IUnknown* unknown = nullptr;
    ChildList* list = nullptr;
    if (HRESULT hr = create(unknown, list); FAILED(hr)) {
        return hr;
    }
    // Set before QueryInterface hands the object out, so the list has its node from the first call
    // on.
    list->parent = parent;
    return unknown->QueryInterface(__uuidof(IXMLDOMNodeList), reinterpret_cast<void**>(out));
}

HRESULT createSelection(const Node& context, const std::string& expression, NodeList found,
                        IXMLDOMNodeList** out) {
    IUnknown* unknown = nullptr;
    Selection* selection = nullptr;
    if (HRESULT hr = create(unknown, selection); FAILED(hr)) {
        return hr;
    }
    selection->context = context;
    selection->expression = expression;
    // The list is moved in, so the selection owns its nodes without copying the vector.
    selection->found = std::move(found);
    return unknown->QueryInterface(__uuidof(IXMLDOMNodeList), reinterpret_cast<void**>(out));
}

HRESULT createAttributeMap(const Node& element, IXMLDOMNamedNodeMap** out) {
    IUnknown* unknown = nullptr;
    AttributeMap* map = nullptr;
    if (HRESULT hr = create(unknown, map); FAILED(hr)) {
        return hr;
    }
    // The map keeps the element's node and reads the attributes from it later, so nothing is
    // copied here.
    map->element = element;
    return unknown->QueryInterface(__uuidof(IXMLDOMNamedNodeMap), reinterpret_cast<void**>(out));
}

} // namespace tessaly::xml::com
