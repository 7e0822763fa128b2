// Zephrani, the scan file naming library: its module object with the class table, the load steps (the
// resource library of the user-interface language), its registration and its four entry points.
#include "Zephrani_dispatch.h"
#include "com/module.h"
#include "com/typelib_registration.h"
#include "filer/scan_filer.h"
#include "module/resource_locale.h"

namespace zephrani {
namespace {

OBJECT_ENTRY_AUTO(CLSID_ScanFiler, CScanFiler)

class CZephraniModule : public CAtlDllModuleT<CZephraniModule> {
public:
    // The load steps: without a language the module does not load, and its entry points say so.
    CZephraniModule() : loaded_(ModuleLocale().Choose()) {}

    HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
        if (!loaded_) {
            if (ppv)
                *ppv = nullptr;
            return CO_E_DLLNOTFOUND;
        }
        return CAtlDllModuleT::DllGetClassObject(clsid, riid, ppv);
    }

    // The class, then the type library from the module.
    HRESULT DllRegisterServer() {
        if (!loaded_)
            return CO_E_DLLNOTFOUND;
        if (const HRESULT hr = CAtlDllModuleT::DllRegisterServer(); FAILED(hr))
            return hr;
        return tessaly::dispatch::registerTypeLibrary(tessaly::dispatch::idl_Zephrani::ZEPHRANILib_library,
                                                      tessaly::com::modulePathOf(&_pAtlModule));
    }
    HRESULT DllUnregisterServer() {
        if (!loaded_)
            return CO_E_DLLNOTFOUND;
        const HRESULT classes = CAtlDllModuleT::DllUnregisterServer();
        const HRESULT library =
            tessaly::dispatch::unregisterTypeLibrary(tessaly::dispatch::idl_Zephrani::ZEPHRANILib_library);
        return FAILED(classes) ? classes : library;
    }

private:
    bool loaded_;
};

CZephraniModule module;

} // namespace
} // namespace zephrani

TESSALY_DLL_ENTRY_POINTS(zephrani::module)
