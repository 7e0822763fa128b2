// Enumerators over a copied sequence: IEnumVARIANT, IEnumConnections, IEnumConnectionPoints, IEnumGUID.
#pragma once

#include <new>
#include <vector>

#include "com/comobject.h"
#include "com/comptr.h"
#include "com/connectionpoint.h"
#include "com/variant.h"

// How an enumerator copies an element out, and frees its own copy.
template <class T>
struct _Copy {
    // Plain assignment suits only elements that own nothing, such as a GUID; an element with a
    // reference or string needs a policy of its own.
    static HRESULT copy(T* to, const T* from) {
        *to = *from;
        return S_OK;
    }
    static void init(T*) {}
    static void destroy(T*) {}
};

template <>
struct _Copy<VARIANT> {
    static HRESULT copy(VARIANT* to, const VARIANT* from) {
        // The target may be a caller's raw output slot, and VariantCopy clears its destination
        // first.
        VariantInit(to);
        return VariantCopy(to, from);
    }
    static void init(VARIANT* v) { VariantInit(v); }
    static void destroy(VARIANT* v) { VariantClear(v); }
};

template <>
struct _Copy<CONNECTDATA> {
    static HRESULT copy(CONNECTDATA* to, const CONNECTDATA* from) {
        *to = *from;
        // Each copy holds its own reference on the sink, which destroy gives back.
        if (to->pUnk)
            to->pUnk->AddRef();
        return S_OK;
    }
    // Nothing to prepare: copy overwrites both fields before destroy could read them.
    static void init(CONNECTDATA*) {}
    static void destroy(CONNECTDATA* c) {
        if (c->pUnk)
            c->pUnk->Release();
    }
};

// A policy of its own, to be named explicitly: _Copy<I*> would pick the plain template and copy
// the pointer without AddRef.
template <class I>
struct _CopyInterface {
    static HRESULT copy(I** to, I* const* from) {
        *to = *from;
        if (*to)
            (*to)->AddRef();
        return S_OK;
    }
    static void init(I** p) { *p = nullptr; }
    static void destroy(I** p) {
        if (*p)
            (*p)->Release();
    }
};

// Keeps a snapshot of the elements and a position in it, so later changes to the source sequence
// don't show. It leaves the IUnknown methods of Base to the class that derives from it.
template <class Base, const IID* piid, class T, class Copy>
class CComEnumImpl : public Base {
public:
    // Takes copies of [begin, end); owner (may be null) is kept alive as long as the enumerator.
    HRESULT Init(const T* begin, const T* end, IUnknown* owner) {
        for (; begin != end; ++begin) {
            T item;
            Copy::init(&item);
            const HRESULT hr = Copy::copy(&item, begin);
            // Elements already stored stay in m_items and are freed by the destructor when the
            // enumerator is released.
            if (FAILED(hr))
                return hr;
            // The bits of item move into the vector along with what they own, which is why item
            // itself isn't destroyed.
            m_items.push_back(item);
        }
        m_owner = owner;
        return S_OK;
    }

    HRESULT Next(ULONG count, T* items, ULONG* fetched) override {
        if (fetched)
            *fetched = 0;
        // With a count of 1 the result alone tells what came, S_OK for one item and S_FALSE for
        // none, so fetched may be null.
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        ULONG got = 0;
        while (got < count && m_position < m_items.size()) {
            const HRESULT hr = Copy::copy(&items[got], &m_items[m_position]);
            if (FAILED(hr)) {
                // A failed call hands over nothing: the copies already made are destroyed and
                // fetched still says 0.
                for (ULONG i = 0; i < got; ++i)
                    Copy::destroy(&items[i]);
                return hr;
            }
            ++got;
            ++m_position;
        }
        if (fetched)
            *fetched = got;
        // With 5 items and the position at 3, Next(4) copies two, sets fetched to 2 and returns
        // S_FALSE.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Comparing count with what is left, instead of adding it to the position, avoids overflow
        // on a huge count. With 5 items and the position at 3, Skip(2) returns S_OK and Skip(3)
        // S_FALSE; both end at 5.
        const std::size_t left = m_items.size() - m_position;
        if (count > left) {
            m_position = m_items.size();
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    // Defined after CComEnum, because it creates an object of that class.
    HRESULT Clone(Base** copy) override;

protected:
    ~CComEnumImpl() {
        for (T& item : m_items)
            Copy::destroy(&item);
    }

    std::vector<T> m_items;
    std::size_t m_position = 0;
    // Holds a reference on the collection or object behind the items until the enumerator dies.
    CComPtr<IUnknown> m_owner;
};

// Joins the enumeration to reference counting and an interface map that answers *piid; CComObject
// makes it a concrete object.
template <class Base, const IID* piid, class T, class Copy, class ThreadModel = CComObjectThreadModel>
class CComEnum : public CComEnumImpl<Base, piid, T, Copy>, public CComObjectRootEx<ThreadModel> {
public:
    using _CComEnum = CComEnum;
    BEGIN_COM_MAP(CComEnum)
    COM_INTERFACE_ENTRY_IID(*piid, Base)
    END_COM_MAP()
};

template <class Base, const IID* piid, class T, class Copy>
HRESULT CComEnumImpl<Base, piid, T, Copy>::Clone(Base** copy) {
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    CComObject<CComEnum<Base, piid, T, Copy>>* clone = nullptr;
    HRESULT hr = CComObject<CComEnum<Base, piid, T, Copy>>::CreateInstance(&clone);
    if (FAILED(hr))
        return hr;
    // A new object starts without references; this one keeps it alive through Init and
    // QueryInterface.
    clone->AddRef();
    hr = clone->Init(m_items.data(), m_items.data() + m_items.size(), m_owner);
    if (SUCCEEDED(hr)) {
        // The clone continues from the current position, not from the start, and moves
        // independently from then on.
        clone->m_position = m_position;
        hr = clone->QueryInterface(*piid, reinterpret_cast<void**>(copy));
    }
    clone->Release();
    return hr;
}

namespace tessaly::com {

// A new enumerator of copies of items, answering its interface with one reference.
template <class Enum, class Base, class T>
HRESULT makeEnumerator(const T* begin, const T* end, IUnknown* owner, Base** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CComObject<Enum>* e = nullptr;
    HRESULT hr = CComObject<Enum>::CreateInstance(&e);
    if (FAILED(hr))
        return hr;
    // Held for the length of this function, so that a failing Init or QueryInterface can't leave
    // the object without an owner.
    e->AddRef();
    hr = e->Init(begin, end, owner);
    if (SUCCEEDED(hr))
        hr = e->QueryInterface(__uuidof(Base), reinterpret_cast<void**>(out));
    // On success the reference in out is the one that remains; on failure the count drops to zero
    // and the enumerator goes, with the items it copied.
    e->Release();
    return hr;
}

} // namespace tessaly::com
