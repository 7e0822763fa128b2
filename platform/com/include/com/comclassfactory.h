// Class objects: the standard class factory and the singleton one.
#pragma once

#include <type_traits>

#include "com/atlmodule.h"
#include "com/classfactory.h"
#include "com/comobject.h"
#include "com/comptr.h"

using _ATL_CREATORFUNC = HRESULT (*)(void* outer, REFIID riid, void** ppv);

// Creates instances through the creator function the module hands it.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    void SetVoid(void* creator) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC>(creator); }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // While being aggregated, an object may only be asked for IUnknown, because the outer
        // object needs the inner one's own IUnknown to control its lifetime.
        if (outer && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        // SetVoid must have stored the creator before this call; CComCreator does so with the
        // pointer it receives as outer.
        return m_pfnCreateInstance(outer, riid, ppv);
    }
    // Each call with a true value must be matched by one with false, or the module stays locked.
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            tessaly::com::lockModule();
        else
            tessaly::com::unlockModule();
        return S_OK;
    }

    _ATL_CREATORFUNC m_pfnCreateInstance = nullptr;
};

// Hands out one object of T to every creator; it is made on first use and cannot be aggregated.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
public:
    // Drops the factory's own reference; the shared object lives on while clients still hold it.
    void FinalRelease() { m_spObj.Release(); }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The lock covers both the test and the creation, so that simultaneous first calls end up
        // with one object.
        ObjectLock lock(*this);
        if (!m_spObj) {
            // The factory's reference is the first one, which CComObjectCached does not count as a
            // module lock; a client's reference brings the count to 2 and locks it. After a
            // failure m_spObj stays null and the next call tries again.
            const HRESULT hr = CComCreator<CComObjectCached<T>>::CreateInstance(
                nullptr, IID_IUnknown, reinterpret_cast<void**>(&m_spObj));
            if (FAILED(hr))
                return hr;
        }
        return m_spObj->QueryInterface(riid, ppv);
    }

    CComPtr<IUnknown> m_spObj;
};

// With executable true the class object never locks the module; otherwise it is the cached kind,
// which locks it from the second reference on.
#define DECLARE_CLASSFACTORY_EX(cf)                                                                          \
    template <bool executable>                                                                               \
    using _ClassFactoryCreatorClass =                                                                        \
        CComCreator<std::conditional_t<executable, CComObjectNoLock<cf>, CComObjectCached<cf>>>;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(CComClassFactorySingleton<obj>)
