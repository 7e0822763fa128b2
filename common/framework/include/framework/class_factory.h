// CXBClassFactory<T>: the class object of a document object class, its only way of creation. A named object
// already registered in the application object is handed out instead of a new one. A class uses it with
// DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<T>). A failed creation leaves on the thread what the new
// object reported, and nothing older.
#pragma once

#include "XBSDKInternal.h"
#include "com/atlmodule.h"
#include "com/errorinfo.h"
#include "com/objectroot.h"
#include "framework/com_guard.h"
#include "framework/xb_object.h"

namespace QVR {

template <class T>
class CXBClassFactory : public IVarnoXBClassFactory,
                        public ISupportErrorInfo,
                        public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CXBClassFactory)
    COM_INTERFACE_ENTRY(IVarnoXBClassFactory)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == __uuidof(IVarnoXBClassFactory) ? S_OK : S_FALSE;
    }

    // No aggregation: the outer object is not used.
    HRESULT CreateInstance(IUnknown*, IUnknown* node, BSTR path, IUnknown* parent, BOOL named, REFIID riid,
                           void** ppv) override {
        SetErrorInfo(0, nullptr);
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
            DiscardKeepingErrorInfo(object);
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
                DiscardKeepingErrorInfo(object);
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

private:
    // The object's release may clear the thread's error information that its failure left.
    static void DiscardKeepingErrorInfo(CComXBObject<T>* object) {
        CComPtr<IErrorInfo> info;
        GetErrorInfo(0, &info);
        object->Discard();
        SetErrorInfo(0, info);
    }
};

} // namespace QVR
