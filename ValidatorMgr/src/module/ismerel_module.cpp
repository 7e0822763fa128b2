// Ismerel, the validator manager library: its one class, its registration (no component category) and its
// four entry points. Its interfaces cross apartments through the proxy library it links.
#include "com/module.h"
#include "errors/event_log.h"
#include "framework/locale.h"
#include "manager/validator_mgr.h"

namespace ismerel {
namespace {

OBJECT_ENTRY_AUTO(CLSID_ValidatorMgr, CValidatorMgr)

class CIsmerelModule : public CAtlDllModuleT<CIsmerelModule> {
public:
    // At load the module takes the language module of the user-interface language for its resources and
    // message texts, and gives it back when it is unloaded.
    CIsmerelModule() { QVR::ModuleLocale().SelectUILanguage(); }
    ~CIsmerelModule() override { QVR::ModuleLocale().FreeResourceDll(); }

    // The class's keys and its event source.
    HRESULT DllRegisterServer() {
        const HRESULT hr = CAtlDllModuleT::DllRegisterServer();
        QVR::RegisterEventLogSource(true, CLSID_ValidatorMgr, 0);
        return hr;
    }
    // The event source first, while the ProgID that names it exists.
    HRESULT DllUnregisterServer() {
        QVR::RegisterEventLogSource(false, CLSID_ValidatorMgr, 0);
        return CAtlDllModuleT::DllUnregisterServer();
    }
};

CIsmerelModule module;

} // namespace
} // namespace ismerel

TESSALY_DLL_ENTRY_POINTS(ismerel::module)
