// Kortaval, the flow manager library: its module object with the class table (the flows collection, then the
// flow handler), its registration and its four entry points.
#include "com/module.h"
#include "errors/event_log.h"
#include "flows/varno_xb_flows.h"
#include "framework/app_id.h"
#include "framework/locale.h"
#include "handler/varno_xb_flow_handler.h"
#include "kortaval/flow_classes.h"
#include "module/flow_category.h"

namespace kortaval {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoXBFlows, CVarnoXBFlows)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBFlowHandler, CVarnoXBFlowHandler)

void RegisterEventSources(bool install) {
    for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap())
        QVR::RegisterEventLogSource(install, *entry.pclsid, 0);
}

class CKortavalModule : public CAtlDllModuleT<CKortavalModule> {
public:
    // At load the module takes the language module of the user-interface language for its resources and
    // message texts, and gives it back when it is unloaded.
    CKortavalModule() { QVR::ModuleLocale().SelectUILanguage(); }
    ~CKortavalModule() override { QVR::ModuleLocale().FreeResourceDll(); }

    // The flow category first (nothing else without it), then the application id and the classes, each
    // class key written anew; the event sources whatever that gave.
    HRESULT DllRegisterServer() {
        if (const HRESULT hr = RegisterFlowCategory(); FAILED(hr))
            return hr;
        HRESULT hr = QVR::RegisterAppId(kKortavalAppId, "Kortaval", "Kortaval.DLL");
        for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
            if (FAILED(hr))
                break;
            UpdateClass(entry, false);
            hr = UpdateClass(entry, true);
        }
        RegisterEventSources(true);
        return hr;
    }
    // The flow category stays.
    HRESULT DllUnregisterServer() {
        RegisterEventSources(false);
        HRESULT hr = S_OK;
        for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap())
            if (const HRESULT removed = UpdateClass(entry, false); FAILED(removed) && SUCCEEDED(hr))
                hr = removed;
        QVR::UnregisterAppId(kKortavalAppId, "Kortaval.DLL");
        return hr;
    }

private:
    static HRESULT UpdateClass(const _ATL_OBJMAP_ENTRY& entry, bool install) {
        return tessaly::com::registerClass(
            *entry.pclsid, *entry.GetRegistration(), tessaly::com::ServerKind::InProcess,
            tessaly::com::modulePathOf(reinterpret_cast<const void*>(&_pAtlModule)), install);
    }
};

CKortavalModule module;

} // namespace
} // namespace kortaval

TESSALY_DLL_ENTRY_POINTS(kortaval::module)
