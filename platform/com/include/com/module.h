// Module objects of in-process server libraries and of executables, and the object map of their classes.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "com/atlmodule.h"
#include "com/classfactory.h"
#include "com/comcoclass.h"
#include "com/comptr.h"
#include "com/registration.h"
#include "com/runtime.h"

// One creatable class of a module.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    const tessaly::com::ClassRegistration* (*GetRegistration)();
    _ATL_CREATORFUNC CreateClassObjectForLibrary;
    _ATL_CREATORFUNC CreateClassObjectForExecutable;
    _ATL_CREATORFUNC CreateInstance;
    IUnknown* pCF = nullptr;
    DWORD dwRegister = 0;
};

namespace tessaly::com {

// The classes of the library or executable this code is linked into.
// The module object calls it first, so that the map outlives the module.
[[gnu::visibility("hidden")]] inline std::vector<_ATL_OBJMAP_ENTRY>& objectMap() {
    static std::vector<_ATL_OBJMAP_ENTRY> entries;
    return entries;
}

template <class T>
struct ObjectMapEntry {
    explicit ObjectMapEntry(const CLSID* clsid) {
        objectMap().push_back({clsid, &T::GetRegistration,
                               &T::template _ClassFactoryCreatorClass<false>::CreateInstance,
                               &T::template _ClassFactoryCreatorClass<true>::CreateInstance,
                               &T::_CreatorClass::CreateInstance});
    }
};

// Runs every class's registration table for the module at path.
inline HRESULT updateRegistry(ServerKind kind, const std::u16string& path, bool install) {
    HRESULT result = S_OK;
    for (_ATL_OBJMAP_ENTRY& entry : objectMap()) {
        _ATL_OBJMAP_ENTRY* const e = &entry;
        const ClassRegistration* table = e->GetRegistration();
        if (!table)
            continue;
        const HRESULT hr = registerClass(*e->pclsid, *table, kind, path, install);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

} // namespace tessaly::com

// Adds a class to the object map of its module (write it once, in the class's source file).
#define OBJECT_ENTRY_AUTO(clsid, class)                                                                      \
    [[gnu::used]] static const ::tessaly::com::ObjectMapEntry<class> _objectMapEntry_##class { &(clsid) };

template <class T>
class CAtlModuleT : public CAtlModule {
public:
    CAtlModuleT() { tessaly::com::objectMap(); }
    ~CAtlModuleT() override {
        for (_ATL_OBJMAP_ENTRY& e : tessaly::com::objectMap()) {
            if (e.pCF) {
                e.pCF->Release();
                e.pCF = nullptr;
            }
        }
    }
};

// The module of an in-process server library: its four entry points.
template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
public:
    HRESULT DllCanUnloadNow() { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }

    HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        for (_ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
            _ATL_OBJMAP_ENTRY* const e = &entry;
            if (*e->pclsid != clsid)
                continue;
            CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
            if (!e->pCF) {
                const HRESULT hr =
                    e->CreateClassObjectForLibrary(reinterpret_cast<void*>(e->CreateInstance), IID_IUnknown,
                                                   reinterpret_cast<void**>(&e->pCF));
                if (FAILED(hr))
                    return hr;
            }
            return e->pCF->QueryInterface(riid, ppv);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    HRESULT DllRegisterServer() {
        return tessaly::com::updateRegistry(tessaly::com::ServerKind::InProcess, path(), true);
    }
    HRESULT DllUnregisterServer() {
        return tessaly::com::updateRegistry(tessaly::com::ServerKind::InProcess, path(), false);
    }

private:
    std::u16string path() const {
        return tessaly::com::modulePathOf(reinterpret_cast<const void*>(&_pAtlModule));
    }

    CComCriticalSection m_csObjMap;
};

// The four entry points of an in-process server library.
extern "C" {
[[gnu::visibility("default")]] HRESULT DllCanUnloadNow();
[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv);
[[gnu::visibility("default")]] HRESULT DllRegisterServer();
[[gnu::visibility("default")]] HRESULT DllUnregisterServer();
}

// Defines the four entry points of a library, forwarded to its module object.
#define TESSALY_DLL_ENTRY_POINTS(module)                                                                     \
    extern "C" HRESULT DllCanUnloadNow() {                                                                   \
        return (module).DllCanUnloadNow();                                                                   \
    }                                                                                                        \
    extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {                         \
        return (module).DllGetClassObject(clsid, riid, ppv);                                                 \
    }                                                                                                        \
    extern "C" HRESULT DllRegisterServer() {                                                                 \
        return (module).DllRegisterServer();                                                                 \
    }                                                                                                        \
    extern "C" HRESULT DllUnregisterServer() {                                                               \
        return (module).DllUnregisterServer();                                                               \
    }

// The module of an executable server: its class objects are registered while it runs, and it ends when
// its last lock goes (after a grace period in which new activations are refused).
template <class T>
class CAtlExeModuleT : public CAtlModuleT<T> {
public:
    LONG Unlock() noexcept override {
        const LONG count = CAtlModuleT<T>::Unlock();
        if (count == 0 && m_loop) {
            CoSuspendClassObjects();
            g_main_loop_quit(m_loop);
        }
        return count;
    }

    HRESULT RegisterClassObjects(DWORD context, DWORD flags) {
        for (_ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
            _ATL_OBJMAP_ENTRY* const e = &entry;
            if (!e->pCF) {
                const HRESULT hr =
                    e->CreateClassObjectForExecutable(reinterpret_cast<void*>(e->CreateInstance),
                                                      IID_IUnknown, reinterpret_cast<void**>(&e->pCF));
                if (FAILED(hr))
                    return hr;
            }
            const HRESULT hr =
                CoRegisterClassObject(*e->pclsid, e->pCF, ContextOf(e->pCF, context), flags, &e->dwRegister);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    // A class object that is no IClassFactory (a document object's own factory) cannot be activated from
    // another process: it serves this one.
    static DWORD ContextOf(IUnknown* classObject, DWORD context) {
        CComPtr<IClassFactory> factory;
        if (!(context & CLSCTX_LOCAL_SERVER) ||
            SUCCEEDED(classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            return context;
        return (context & ~DWORD(CLSCTX_LOCAL_SERVER)) | CLSCTX_INPROC_SERVER;
    }
    HRESULT RevokeClassObjects() {
        HRESULT result = S_OK;
        for (_ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
            _ATL_OBJMAP_ENTRY* const e = &entry;
            if (e->dwRegister) {
                const HRESULT hr = CoRevokeClassObject(e->dwRegister);
                if (FAILED(hr))
                    result = hr;
                e->dwRegister = 0;
            }
        }
        return result;
    }

    HRESULT RegisterServer() {
        return tessaly::com::updateRegistry(tessaly::com::ServerKind::Local, path(), true);
    }
    HRESULT UnregisterServer() {
        return tessaly::com::updateRegistry(tessaly::com::ServerKind::Local, path(), false);
    }

    // /RegServer and /UnregServer (also with '-', any case) run the registration and answer false: the
    // program ends with *result. Anything else lets the server run.
    bool ParseCommandLine(int argc, char** argv, HRESULT* result) {
        *result = S_OK;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
                continue;
            const std::string word = lower(arg.substr(1));
            if (word == "regserver") {
                *result = static_cast<T*>(this)->RegisterServer();
                return false;
            }
            if (word == "unregserver") {
                *result = static_cast<T*>(this)->UnregisterServer();
                return false;
            }
        }
        return true;
    }

    HRESULT PreMessageLoop() {
        const HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
        if (FAILED(hr))
            return hr;
        return CoResumeClassObjects();
    }
    void RunMessageLoop() {
        m_loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
        if (this->GetLockCount() > 0 || !m_exitWhenUnlocked)
            g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
    }
    HRESULT PostMessageLoop() { return RevokeClassObjects(); }

    // The server's main: registration, or a run in the multi-purpose main apartment.
    int Run(int argc, char** argv) {
        HRESULT hr = S_OK;
        if (!static_cast<T*>(this)->ParseCommandLine(argc, argv, &hr))
            return FAILED(hr) ? 1 : 0;
        hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr))
            return 1;
        hr = static_cast<T*>(this)->PreMessageLoop();
        if (SUCCEEDED(hr))
            static_cast<T*>(this)->RunMessageLoop();
        const HRESULT post = static_cast<T*>(this)->PostMessageLoop();
        CoUninitialize();
        return FAILED(hr) || FAILED(post) ? 1 : 0;
    }

protected:
    // Without any lock at start an executable started for activation keeps running until its first
    // client comes and goes; set false to run until the loop is quit.
    bool m_exitWhenUnlocked = false;

private:
    static std::string lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::u16string path() const {
        return tessaly::com::modulePathOf(reinterpret_cast<const void*>(&_pAtlModule));
    }

    GMainLoop* m_loop = nullptr;
};
