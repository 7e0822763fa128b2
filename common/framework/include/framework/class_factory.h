// CXBClassFactory<T>: the class object of a document object class, its only way of creation. A named object
// already registered in the application object is handed out instead of a new one. A class uses it with
// DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<T>).
#pragma once

#include "XBSDKInternal.h"
#include "com/atlmodule.h"
#include "com/objectroot.h"
#include "framework/com_guard.h"
#include "framework/xb_object.h"

namespace QVR {

template <class T>
class CXBClassFactory : public IVarnoXBClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CXBClassFactory)
    COM_INTERFACE_ENTRY(IVarnoXBClassFactory)
    END_COM_MAP()

    // No aggregation: the outer object is not used.
    HRESULT CreateInstance(IUnknown*, IUnknown* node, BSTR path, IUnknown* parent, BOOL named, REFIID riid,
                           void** ppv) override {
        return CreateXBObject(node, path, parent, named, riid, ppv);
    }
    // The creation itself, for the code of a library that makes objects of its own classes directly.
    static HRESULT CreateXBObject(IUnknown* node, BSTR path, IUnknown* parent, BOOL named, REFIID riid,
                                  void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        CComXBObject<T>* object = nullptr;
        try {
            object = new CComXBObject<T>(parent, node, path, named);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        object->AddRef();
        HRESULT hr = CatchHResult([&] { return object->FinalConstruct(); });
        if (FAILED(hr)) {
            object->Discard();
            return hr;
        }
        if (named) {
            CComPtr<IUnknown> registered;
            if (object->FindRegistered(&registered)) {
                object->Discard();
                return registered->QueryInterface(riid, ppv);
            }
            hr = object->Register(TRUE);
            if (FAILED(hr)) {
                object->Discard();
                return hr;
            }
        }
        hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            tessaly::com::lockModule();
        else
            tessaly::com::unlockModule();
        return S_OK;
    }
};

} // namespace QVR
