// Object roots: the reference count, outer unknown and interface map of an object class.
#pragma once

#include <limits>

#include "com/threadmodel.h"
#include "com/unknown.h"

// One entry of an interface map. A simple entry casts the object to an interface; a delegating entry
// (aggregate, chain) answers through a function.
struct _ATL_INTMAP_ENTRY {
    enum class Kind { End, Cast, Delegate };
    Kind kind;
    const IID* piid; // null for a delegating entry that is asked for every interface
    void* (*cast)(void* object);
    HRESULT (*query)(void* object, REFIID riid, void** ppv);
};

class CComObjectRootBase {
public:
    CComObjectRootBase() noexcept : m_dwRef(0) {}
    virtual ~CComObjectRootBase() = default;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}
    void SetVoid(void*) {}
    static void ObjectMain(bool) {}

    // Looks riid up in the map; the answer is AddRef'd through the interface it returns.
    static HRESULT InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID riid,
                                          void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            auto* unk = static_cast<IUnknown*>(entries[0].cast(object));
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        for (const _ATL_INTMAP_ENTRY* e = entries; e->kind != _ATL_INTMAP_ENTRY::Kind::End; ++e) {
            if (e->kind == _ATL_INTMAP_ENTRY::Kind::Cast) {
                if (*e->piid == riid) {
                    auto* unk = static_cast<IUnknown*>(e->cast(object));
                    unk->AddRef();
                    *ppv = unk;
                    return S_OK;
                }
            } else if (!e->piid || *e->piid == riid) {
                const HRESULT hr = e->query(object, riid, ppv);
                if (hr == S_OK || (e->piid && FAILED(hr)))
                    return hr;
            }
        }
        return E_NOINTERFACE;
    }

    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID riid, void** ppv) {
        return m_pOuterUnknown->QueryInterface(riid, ppv);
    }

    union {
        LONG m_dwRef;
        IUnknown* m_pOuterUnknown;
    };
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;
    using _CritSec = typename ThreadModel::AutoCriticalSection;
    using ObjectLock = CComCritSecLock<CComObjectRootEx>;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

private:
    _CritSec m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// The reference count of an object being destroyed: far from 0, so that calls during destruction cannot
// start a second one.
constexpr LONG comObjectDestroyingCount = -(std::numeric_limits<LONG>::max() / 2);

#define BEGIN_COM_MAP(x)                                                                                     \
public:                                                                                                      \
    using _ComMapClass = x;                                                                                  \
    IUnknown* _GetRawUnknown() {                                                                             \
        return static_cast<IUnknown*>(_GetEntries()[0].cast(this));                                          \
    }                                                                                                        \
    HRESULT _InternalQueryInterface(REFIID riid, void** ppv) {                                               \
        return this->InternalQueryInterface(this, _GetEntries(), riid, ppv);                                 \
    }                                                                                                        \
    static const _ATL_INTMAP_ENTRY* _GetEntries() {                                                          \
        static const _ATL_INTMAP_ENTRY entries[] = {

// The first entry of a map must be a plain interface entry: it is the object's IUnknown.
#define COM_INTERFACE_ENTRY(I)                                                                               \
    {_ATL_INTMAP_ENTRY::Kind::Cast, &__uuidof(I),                                                            \
     [](void* p) -> void* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, nullptr},

#define COM_INTERFACE_ENTRY_IID(iid, I)                                                                      \
    {_ATL_INTMAP_ENTRY::Kind::Cast, &(iid),                                                                  \
     [](void* p) -> void* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, nullptr},

// I reached through the base I2, for interfaces that several bases inherit.
#define COM_INTERFACE_ENTRY2(I, I2)                                                                          \
    {_ATL_INTMAP_ENTRY::Kind::Cast, &__uuidof(I),                                                            \
     [](void* p) -> void* { return static_cast<I*>(static_cast<I2*>(static_cast<_ComMapClass*>(p))); },      \
     nullptr},

#define COM_INTERFACE_ENTRY2_IID(iid, I, I2)                                                                 \
    {_ATL_INTMAP_ENTRY::Kind::Cast, &(iid),                                                                  \
     [](void* p) -> void* { return static_cast<I*>(static_cast<I2*>(static_cast<_ComMapClass*>(p))); },      \
     nullptr},

// iid answered by the aggregated inner object held in the member punk.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                                             \
    {_ATL_INTMAP_ENTRY::Kind::Delegate, &(iid), nullptr, [](void* p, REFIID riid, void** ppv) -> HRESULT {   \
         IUnknown* inner = static_cast<_ComMapClass*>(p)->punk;                                              \
         return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;                                    \
     }},

// Every interface the aggregated inner object held in punk answers.
#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(punk)                                                            \
    {_ATL_INTMAP_ENTRY::Kind::Delegate, nullptr, nullptr, [](void* p, REFIID riid, void** ppv) -> HRESULT {  \
         IUnknown* inner = static_cast<_ComMapClass*>(p)->punk;                                              \
         return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;                                    \
     }},

// The interface map of a base class, searched after the entries before it.
#define COM_INTERFACE_ENTRY_CHAIN(Base)                                                                      \
    {_ATL_INTMAP_ENTRY::Kind::Delegate, nullptr, nullptr, [](void* p, REFIID riid, void** ppv) -> HRESULT {  \
         Base* base = static_cast<_ComMapClass*>(p);                                                         \
         return CComObjectRootBase::InternalQueryInterface(base, Base::_GetEntries(), riid, ppv);            \
     }},

// Answers riid with E_NOINTERFACE without looking further.
#define COM_INTERFACE_ENTRY_NOINTERFACE(I)                                                                   \
    {_ATL_INTMAP_ENTRY::Kind::Delegate, &__uuidof(I), nullptr, [](void*, REFIID, void**) -> HRESULT {        \
         return E_NOINTERFACE;                                                                               \
     }},

#define END_COM_MAP()                                                                                        \
    { _ATL_INTMAP_ENTRY::Kind::End, nullptr, nullptr, nullptr }                                              \
    }                                                                                                        \
    ;                                                                                                        \
    return entries;                                                                                          \
    }                                                                                                        \
    virtual ULONG AddRef() = 0;                                                                              \
    virtual ULONG Release() = 0;                                                                             \
    virtual HRESULT QueryInterface(REFIID, void**) = 0;

// During FinalConstruct the object holds one reference of its own, so that handing itself out and
// releasing it again cannot destroy it.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                                                                    \
    void InternalFinalConstructAddRef() {                                                                    \
        this->InternalAddRef();                                                                              \
    }                                                                                                        \
    void InternalFinalConstructRelease() {                                                                   \
        this->InternalRelease();                                                                             \
    }
