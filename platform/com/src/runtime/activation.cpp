#include <new>

#include "categories.h"
#include "classdb.h"
#include "classobjects.h"
#include "com/apartment.h"
#include "com/category.h"
#include "com/classfactory.h"
#include "com/comclassfactory.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "git.h"
#include "hostapartment.h"
#include "library.h"
#include "remoting.h"

namespace tessaly::com::detail {
namespace {

// Every "creation" is a QueryInterface on the one table globalInterfaceTable returns, so all
// callers in the process share its contents.
HRESULT createGlobalTable(void*, REFIID riid, void** ppv) {
    return globalInterfaceTable()->QueryInterface(riid, ppv);
}

HRESULT createCategories(void* outer, REFIID riid, void** ppv) {
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return createCategoryManager(riid, ppv);
}

// The class objects of the classes this library provides itself.
HRESULT builtinClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    _ATL_CREATORFUNC creator = clsid == CLSID_StdGlobalInterfaceTable     ? &createGlobalTable
                               : clsid == CLSID_StdComponentCategoriesMgr ? &createCategories
                                                                          : nullptr;
    if (!creator)
        return REGDB_E_CLASSNOTREG;
    // CComCreator hands its first argument to the new object's SetVoid, and CComClassFactory takes
    // that pointer as the function to call for each instance. The creator therefore travels in the
    // slot that otherwise holds the outer object.
    return CComCreator<CComObjectNoLock<CComClassFactory>>::CreateInstance(reinterpret_cast<void*>(creator),
                                                                           riid, ppv);
}

// The class object of a class whose objects live in the host apartment, for a caller outside any
// single-threaded apartment: each instance is created there and handed back through a proxy.
class HostedClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(HostedClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    void init(const InprocServer& server, REFCLSID clsid) {
        // Has to run before the factory is handed out, since CreateInstance reads both fields
        // without a lock and nothing changes them afterwards.
        server_ = server;
        clsid_ = clsid;
    }

    // Works in two halves. Inside the host apartment the real factory makes the object and
    // leaveApartment packs the requested interface into crossing; back on the calling thread
    // enterApartment turns crossing into a pointer usable there. The raw pointer itself never
    // leaves the host apartment.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        const RemotingHooks* remoting = remotingHooks(true);
        if (!remoting)
            return CO_E_NOT_SUPPORTED;
        std::shared_ptr<void> crossing;
        // The lambda may capture locals by reference because call returns only when the work has
        // finished or will not run. Both smart pointers are declared inside it so that their
        // releases also happen in the host apartment.
        const HRESULT hr = hostApartment()->call([&] {
            CComPtr<IClassFactory> factory;
            HRESULT created = classObjectFromLibrary(server_.path, clsid_, IID_IClassFactory,
                                                     reinterpret_cast<void**>(&factory));
            CComPtr<IUnknown> object;
            // Each step runs only if the one before succeeded, so the first failure is what the
            // caller receives. The object is requested as IUnknown; riid matters only to
            // leaveApartment.
            if (SUCCEEDED(created))
                created = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
            if (SUCCEEDED(created))
                created = remoting->leaveApartment(object, riid, crossing);
            return created;
        });
        return FAILED(hr) ? hr : remoting->enterApartment(crossing, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    InprocServer server_;
    CLSID clsid_{};
};

// Relies on the caller being in an apartment, which CoGetClassObject has checked, because the
// apartment pointer is used without a test.
HRESULT inprocClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    const auto server = inprocServerOf(clsid);
    if (!server)
        return REGDB_E_CLASSNOTREG;
    const auto apartment = currentApartment();
    const bool needsApartment =
        server->threadingModel == ThreadingModel::Apartment || server->threadingModel == ThreadingModel::Main;
    // An Apartment or Main class asked for by a single-threaded caller is loaded directly, and so
    // is a class of any other model for every caller. Only an Apartment or Main class with a
    // multi-threaded caller goes on to the hosted factory.
    if (!needsApartment || apartment->singleThreaded())
        return classObjectFromLibrary(server->path, clsid, riid, ppv);
    if (riid != IID_IClassFactory && riid != IID_IUnknown)
        return E_NOINTERFACE;
    auto* factory = new (std::nothrow) CComObjectNoLock<HostedClassFactory>();
    if (!factory)
        return E_OUTOFMEMORY;
    factory->init(*server, clsid);
    // The object starts with a count of zero. This temporary reference keeps it alive during
    // QueryInterface, and the Release then either leaves the caller's reference as the only one
    // or, if the query failed, destroys the factory.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

} // namespace
} // namespace tessaly::com::detail

using namespace tessaly::com::detail;
using tessaly::com::currentApartment;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!currentApartment())
        return CO_E_NOTINITIALIZED;
    HRESULT hr = builtinClassObject(clsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG)
        return hr;
    // Class objects this process registered itself are found first, whatever the context.
    hr = registeredClassObject(clsid, context, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG)
        return hr;
    if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
        hr = inprocClassObject(clsid, riid, ppv);
        if (hr != REGDB_E_CLASSNOTREG)
            return hr;
    }
    if (context & CLSCTX_LOCAL_SERVER) {
        if (const tessaly::com::RemotingHooks* remoting = remotingHooks(true))
            return remoting->activate(clsid, riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    // An aggregated object must first hand its outer object the inner IUnknown, so any other
    // interface is refused before a class object is looked up.
    if (outer && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    CComPtr<IClassFactory> factory;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

// Without remoting, lock and unlock calls have to balance exactly: an extra unlock would release a
// reference that belongs to someone else.
HRESULT CoLockObjectExternal(IUnknown* unk, BOOL lock, BOOL lastUnlockReleases) {
    if (!unk)
        return E_INVALIDARG;
    if (const tessaly::com::RemotingHooks* remoting = remotingHooks(true))
        return remoting->lockExternal(unk, lock, lastUnlockReleases);
    // Without the remoting layer a lock is a reference.
    if (lock)
        unk->AddRef();
    else
        unk->Release();
    return S_OK;
}

HRESULT CoDisconnectObject(IUnknown* unk, DWORD) {
    if (!unk)
        return E_INVALIDARG;
    // Nothing of this process is exported before the remoting layer is loaded.
    const tessaly::com::RemotingHooks* remoting = remotingHooks(false);
    return remoting ? remoting->disconnect(unk) : S_OK;
}
