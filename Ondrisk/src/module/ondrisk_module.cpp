// The library's module: its one class, its entry points, and its own type library registered after the
// class keys. It registers no event-log source.
#include "Ondrisk_dispatch.h"
#include "com/typelib_registration.h"
#include "driver/cpr_mfpif.h"
#include "framework/com_module.h"

namespace {

const tessaly::dispatch::LibraryInfo& TypeLibrary() {
    return tessaly::dispatch::idl_Ondrisk::ONDRISKLib_library;
}

class COndriskModule : public QVR::CXBComModule {
public:
    HRESULT DllRegisterServer() {
        const HRESULT hr = RegisterClasses();
        if (FAILED(hr))
            return hr;
        return tessaly::dispatch::registerTypeLibrary(
            TypeLibrary(), tessaly::com::modulePathOf(reinterpret_cast<const void*>(&_pAtlModule)));
    }
    HRESULT DllUnregisterServer() {
        const HRESULT classes = UnregisterClasses();
        const HRESULT library = tessaly::dispatch::unregisterTypeLibrary(TypeLibrary());
        return FAILED(classes) ? classes : library;
    }
};

COndriskModule _AtlModule;

using ondrisk::CCprMfpif;

OBJECT_ENTRY_AUTO(CLSID_CprMfpif, CCprMfpif)

} // namespace

TESSALY_DLL_ENTRY_POINTS(_AtlModule)
