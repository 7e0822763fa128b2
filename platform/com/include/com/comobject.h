// The concrete objects of an object class: how it is counted, whether it locks the module, and how it
// is aggregated.
#pragma once

#include <new>

#include "com/atlmodule.h"
#include "com/objectroot.h"

// The common object: counted, locks the module while it lives.
template <class Base>
class CComObject : public Base {
public:
    using _BaseClass = Base;

    explicit CComObject(void* = nullptr) { tessaly::com::lockModule(); }
    virtual ~CComObject() {
        this->m_dwRef = comObjectDestroyingCount;
        this->FinalRelease();
        tessaly::com::unlockModule();
    }

    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->_InternalQueryInterface(riid, ppv);
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

    // A new object with a count of 0, after FinalConstruct.
    static HRESULT CreateInstance(CComObject<Base>** pp) {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        auto* object = new (std::nothrow) CComObject<Base>();
        if (!object)
            return E_OUTOFMEMORY;
        object->SetVoid(nullptr);
        object->InternalFinalConstructAddRef();
        const HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *pp = object;
        return S_OK;
    }
};

// Counted, but holds no lock on the module (class objects of an executable).
template <class Base>
class CComObjectNoLock : public Base {
public:
    using _BaseClass = Base;

    explicit CComObjectNoLock(void* = nullptr) {}
    virtual ~CComObjectNoLock() {
        this->m_dwRef = comObjectDestroyingCount;
        this->FinalRelease();
    }

    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->_InternalQueryInterface(riid, ppv);
    }
};

// A class object cached by a library's module: the module holds one reference; any reference beyond it
// locks the module.
template <class Base>
class CComObjectCached : public Base {
public:
    using _BaseClass = Base;

    explicit CComObjectCached(void* = nullptr) {}
    virtual ~CComObjectCached() {
        this->m_dwRef = comObjectDestroyingCount;
        this->FinalRelease();
    }

    ULONG AddRef() override {
        const ULONG count = this->InternalAddRef();
        if (count == 2)
            tessaly::com::lockModule();
        return count;
    }
    ULONG Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        else if (left == 1)
            tessaly::com::unlockModule();
        return left;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->_InternalQueryInterface(riid, ppv);
    }
};

// An object that lives as long as its module (a static or a member of it); references lock the module.
template <class Base>
class CComObjectGlobal : public Base {
public:
    using _BaseClass = Base;

    explicit CComObjectGlobal(void* = nullptr) { m_hResFinalConstruct = this->FinalConstruct(); }
    virtual ~CComObjectGlobal() { this->FinalRelease(); }

    ULONG AddRef() override {
        tessaly::com::lockModule();
        return this->InternalAddRef();
    }
    ULONG Release() override {
        const ULONG left = this->InternalRelease();
        tessaly::com::unlockModule();
        return left;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->_InternalQueryInterface(riid, ppv);
    }

    HRESULT m_hResFinalConstruct;
};

// The inner object of an aggregate: its IUnknown methods go to the outer object.
template <class Base>
class CComContainedObject : public Base {
public:
    using _BaseClass = Base;

    explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }

    ULONG AddRef() override { return this->OuterAddRef(); }
    ULONG Release() override { return this->OuterRelease(); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->OuterQueryInterface(riid, ppv); }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// The outer unknown of an aggregate: it counts for itself and finds interfaces in the contained object, whose
// own IUnknown methods go to the controlling unknown. Derived holds `m_contained` and decides what that is.
template <class Derived, class Contained>
class CComOuterObject : public IUnknown,
                        public CComObjectRootEx<typename Contained::_ThreadModel::ThreadModelNoCS> {
public:
    using _BaseClass = Contained;

    // Without an outer unknown the object is its own controlling unknown.
    explicit CComOuterObject(void* outer) : m_contained(outer ? outer : static_cast<IUnknown*>(this)) {
        tessaly::com::lockModule();
    }
    virtual ~CComOuterObject() {
        this->m_dwRef = comObjectDestroyingCount;
        m_contained.FinalRelease();
        tessaly::com::unlockModule();
    }

    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(riid, ppv);
    }

    static HRESULT CreateInstance(IUnknown* outer, Derived** pp) {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        auto* object = new (std::nothrow) Derived(outer);
        if (!object)
            return E_OUTOFMEMORY;
        object->SetVoid(nullptr);
        object->InternalFinalConstructAddRef();
        const HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *pp = object;
        return S_OK;
    }
    void FinalRelease() { m_contained.FinalRelease(); }

    CComContainedObject<Contained> m_contained;
};

// An aggregatable object created with an outer unknown: its own IUnknown counts and navigates the inner
// object; every other interface delegates its IUnknown methods to the outer object.
template <class Contained>
class CComAggObject : public CComOuterObject<CComAggObject<Contained>, Contained> {
public:
    explicit CComAggObject(void* outer) : CComOuterObject<CComAggObject<Contained>, Contained>(outer) {}

    HRESULT FinalConstruct() {
        CComObjectRootEx<typename Contained::_ThreadModel::ThreadModelNoCS>::FinalConstruct();
        return this->m_contained.FinalConstruct();
    }
};

// Aggregated or not, as the creator decides: without an outer unknown the object is its own outer.
template <class Contained>
class CComPolyObject : public CComOuterObject<CComPolyObject<Contained>, Contained> {
public:
    explicit CComPolyObject(void* outer) : CComOuterObject<CComPolyObject<Contained>, Contained>(outer) {}

    HRESULT FinalConstruct() {
        // While FinalConstruct runs a non-aggregated object's count must not fall to 0 through m_contained.
        this->InternalAddRef();
        const HRESULT hr = this->m_contained.FinalConstruct();
        this->InternalRelease();
        return hr;
    }
};

// Creators: how a class factory makes an instance of T, with or without an outer unknown.
template <class T>
class CComCreator {
public:
    static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // For a class object, outer carries its creator function.
        auto* object = new (std::nothrow) T(outer);
        if (!object)
            return E_OUTOFMEMORY;
        object->SetVoid(outer);
        object->InternalFinalConstructAddRef();
        HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(riid, ppv);
        if (FAILED(hr))
            delete object;
        return hr;
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT CreateInstance(void*, REFIID, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

// Creator1 without an outer unknown, Creator2 with one.
template <class Creator1, class Creator2>
class CComCreator2 {
public:
    static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv) {
        if (!outer)
            return Creator1::CreateInstance(nullptr, riid, ppv);
        // An aggregated object is asked for its own IUnknown first; anything else cannot work.
        if (riid != IID_IUnknown) {
            if (ppv)
                *ppv = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return Creator2::CreateInstance(outer, riid, ppv);
    }
};

#define DECLARE_AGGREGATABLE(x)                                                                              \
public:                                                                                                      \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;

#define DECLARE_NOT_AGGREGATABLE(x)                                                                          \
public:                                                                                                      \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;

#define DECLARE_ONLY_AGGREGATABLE(x)                                                                         \
public:                                                                                                      \
    using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>>;

#define DECLARE_POLY_AGGREGATABLE(x)                                                                         \
public:                                                                                                      \
    using _CreatorClass = CComCreator<CComPolyObject<x>>;
