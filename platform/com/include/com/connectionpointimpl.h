// Connection points of an object: a sink list per outgoing interface, and the container that finds them.
#pragma once

#include <vector>

#include "com/comptr.h"
#include "com/connectionpoint.h"
#include "com/enumimpl.h"

// Sinks in a dynamic array; a sink's cookie is its position plus one, so 0 is never a cookie.
class CComDynamicUnkArray {
public:
    CComDynamicUnkArray() = default;
    CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
    CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;

    // Stores the pointer (the caller's reference passes to the array); answers its cookie.
    DWORD Add(IUnknown* unk) {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (!m_items[i]) {
                m_items[i] = unk;
                return static_cast<DWORD>(i + 1);
            }
        }
        m_items.push_back(unk);
        return static_cast<DWORD>(m_items.size());
    }
    // Clears the cookie's place; false for a cookie that is not in use.
    bool Remove(DWORD cookie) {
        if (cookie == 0 || cookie > m_items.size() || !m_items[cookie - 1])
            return false;
        m_items[cookie - 1] = nullptr;
        return true;
    }
    IUnknown* GetUnknown(DWORD cookie) const {
        return cookie == 0 || cookie > m_items.size() ? nullptr : m_items[cookie - 1];
    }
    static DWORD GetCookie(IUnknown** position, IUnknown** first) {
        return static_cast<DWORD>(position - first + 1);
    }
    int GetSize() const { return static_cast<int>(m_items.size()); }
    IUnknown* GetAt(int i) const {
        return i >= 0 && i < GetSize() ? m_items[static_cast<std::size_t>(i)] : nullptr;
    }
    // Every place, empty ones included (null).
    IUnknown** begin() { return m_items.data(); }
    IUnknown** end() { return m_items.data() + m_items.size(); }

private:
    std::vector<IUnknown*> m_items;
};

// The first three slots of a connection point inside its object: QueryInterface of its own, AddRef and
// Release of the object. An IConnectionPointImpl extends it with the other slots of IConnectionPoint.
template <const IID* piid>
class _ICPLocator {
public:
    virtual HRESULT _LocCPQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~_ICPLocator() = default;
};

// The members every connection point of T answers alike; they follow the locator's slots, so a connection
// point that derives from this base and declares Advise, Unadvise and EnumConnections next has the slots of
// IConnectionPoint.
template <class T, const IID* piid>
class CConnectionPointBase : public _ICPLocator<piid> {
public:
    HRESULT _LocCPQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IConnectionPoint || riid == IID_IUnknown) {
            *ppv = this;
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    virtual HRESULT GetConnectionInterface(IID* iid) {
        if (!iid)
            return E_POINTER;
        *iid = *piid;
        return S_OK;
    }
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) {
        if (!container)
            return E_POINTER;
        return static_cast<T*>(this)->QueryInterface(IID_IConnectionPointContainer,
                                                     reinterpret_cast<void**>(container));
    }

protected:
    ~CConnectionPointBase() = default;
};

template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class IConnectionPointImpl : public CConnectionPointBase<T, piid> {
public:
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) {
        if (!cookie)
            return E_POINTER;
        *cookie = 0;
        if (!sink)
            return E_POINTER;
        IUnknown* held = nullptr;
        HRESULT hr = sink->QueryInterface(*piid, reinterpret_cast<void**>(&held));
        if (hr == E_NOINTERFACE)
            return CONNECT_E_CANNOTCONNECT;
        if (FAILED(hr))
            return hr;
        static_cast<T*>(this)->Lock();
        *cookie = m_vec.Add(held);
        static_cast<T*>(this)->Unlock();
        if (!*cookie) {
            held->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        return S_OK;
    }
    virtual HRESULT Unadvise(DWORD cookie) {
        static_cast<T*>(this)->Lock();
        IUnknown* sink = m_vec.GetUnknown(cookie);
        const bool removed = m_vec.Remove(cookie);
        static_cast<T*>(this)->Unlock();
        if (!removed)
            return CONNECT_E_NOCONNECTION;
        if (sink)
            sink->Release();
        return S_OK;
    }
    virtual HRESULT EnumConnections(IEnumConnections** connections) {
        if (!connections)
            return E_POINTER;
        std::vector<CONNECTDATA> items;
        static_cast<T*>(this)->Lock();
        for (IUnknown** p = m_vec.begin(); p != m_vec.end(); ++p)
            if (*p)
                items.push_back({*p, CDV::GetCookie(p, m_vec.begin())});
        static_cast<T*>(this)->Unlock();
        using Enum = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
        return tessaly::com::makeEnumerator<Enum>(items.data(), items.data() + items.size(),
                                                  static_cast<T*>(this)->_GetRawUnknown(), connections);
    }

    CDV m_vec;

protected:
    ~IConnectionPointImpl() {
        for (IUnknown* sink : m_vec)
            if (sink)
                sink->Release();
    }
};

// One connection point of a class: its interface and how to reach it in the object.
struct _ATL_CONNMAP_ENTRY {
    const IID* piid; // null ends the map
    HRESULT (*find)(void* object, IConnectionPoint** point);
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                                                        \
    using _CPMapClass = x;                                                                                   \
    static const _ATL_CONNMAP_ENTRY* GetConnMap() {                                                          \
        static const _ATL_CONNMAP_ENTRY entries[] = {

// The class derives from a connection point (IConnectionPointImpl or one built on _ICPLocator) for iid.
#define CONNECTION_POINT_ENTRY(iid)                                                                          \
    {&(iid), [](void* p, IConnectionPoint** point) -> HRESULT {                                              \
         _ICPLocator<&(iid)>* locator = static_cast<_CPMapClass*>(p);                                        \
         return locator->_LocCPQueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(point));        \
     }},

#define END_CONNECTION_POINT_MAP()                                                                           \
    { nullptr, nullptr }                                                                                     \
    }                                                                                                        \
    ;                                                                                                        \
    return entries;                                                                                          \
    }

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (!points)
            return E_POINTER;
        *points = nullptr;
        std::vector<IConnectionPoint*> found;
        for (const _ATL_CONNMAP_ENTRY* e = T::GetConnMap(); e->piid; ++e) {
            IConnectionPoint* point = nullptr;
            if (SUCCEEDED(e->find(static_cast<T*>(this), &point)))
                found.push_back(point);
        }
        using Enum = CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*,
                              _CopyInterface<IConnectionPoint>>;
        const HRESULT hr = tessaly::com::makeEnumerator<Enum>(
            found.data(), found.data() + found.size(), static_cast<T*>(this)->_GetRawUnknown(), points);
        for (IConnectionPoint* point : found)
            point->Release();
        return hr;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        for (const _ATL_CONNMAP_ENTRY* e = T::GetConnMap(); e->piid; ++e)
            if (*e->piid == riid)
                return e->find(static_cast<T*>(this), point);
        return CONNECT_E_NOCONNECTION;
    }

protected:
    ~IConnectionPointContainerImpl() = default;
};
