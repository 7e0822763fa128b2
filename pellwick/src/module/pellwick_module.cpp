// Pellwick, the discovery library: its class table (the XML-page validator, the legacy SNMP validator, then
// the discoverer), the categories its classes implement, their registration and the library's four entry
// points. Its interfaces cross apartments through the proxy library it links.
#include <string>

#include "com/guidtext.h"
#include "com/module.h"
#include "discoverer/snmp_discoverer.h"
#include "errors/event_log.h"
#include "framework/locale.h"
#include "module/categories.h"
#include "registry/registry.h"
#include "validators/page/mfpif_validator.h"
#include "validators/page/xml_validator.h"
#include "validators/snmp_validator_lgcy.h"

namespace pellwick {
namespace {

OBJECT_ENTRY_AUTO(CLSID_SnmpValidatorLgcy, CSnmpValidatorLgcy)
OBJECT_ENTRY_AUTO(CLSID_XmlValidator, CXmlValidator)
OBJECT_ENTRY_AUTO(CLSID_MfpifValidator, CMfpifValidator)
OBJECT_ENTRY_AUTO(CLSID_SnmpDiscoverer, CSnmpDiscoverer)

const CATID& CategoryOf(REFCLSID clsid) {
    return clsid == CLSID_SnmpDiscoverer ? CATID_Discoverers : CATID_Validators;
}

void RegisterEventSources(bool install) {
    for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap())
        QVR::RegisterEventLogSource(install, *entry.pclsid, 0);
}

class CPellwickModule : public CAtlDllModuleT<CPellwickModule> {
public:
    // At load the module takes the language module of the user-interface language for its resources and
    // message texts, and gives it back when it is unloaded.
    CPellwickModule() { QVR::ModuleLocale().SelectUILanguage(); }
    ~CPellwickModule() override { QVR::ModuleLocale().FreeResourceDll(); }

    // The two categories (their result changes nothing), then each class's keys written anew and its
    // category, up to the first failing class, whose result is the answer; the event sources in any case.
    HRESULT DllRegisterServer() {
        RegisterDiscoveryCategories();
        HRESULT hr = S_OK;
        for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
            const std::u16string key = u"CLSID\\" + tessaly::com::formatGuid16(*entry.pclsid);
            RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
            hr = UpdateClass(entry, true);
            if (FAILED(hr))
                break;
            ImplementCategory(*entry.pclsid, CategoryOf(*entry.pclsid), true);
        }
        RegisterEventSources(true);
        return hr;
    }
    // The event sources, then each class's category and keys; the categories themselves stay.
    HRESULT DllUnregisterServer() {
        RegisterEventSources(false);
        HRESULT hr = S_OK;
        for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
            ImplementCategory(*entry.pclsid, CategoryOf(*entry.pclsid), false);
            if (const HRESULT removed = UpdateClass(entry, false); FAILED(removed) && SUCCEEDED(hr))
                hr = removed;
        }
        return hr;
    }

private:
    static HRESULT UpdateClass(const _ATL_OBJMAP_ENTRY& entry, bool install) {
        return tessaly::com::registerClass(
            *entry.pclsid, *entry.GetRegistration(), tessaly::com::ServerKind::InProcess,
            tessaly::com::modulePathOf(reinterpret_cast<const void*>(&_pAtlModule)), install);
    }
};

CPellwickModule module;

} // namespace
} // namespace pellwick

TESSALY_DLL_ENTRY_POINTS(pellwick::module)
