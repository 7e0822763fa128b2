/*
 * Registers and unregisters the COM classes of the object map, with an event-log source for each
 * entry, and ties the interface language to the lifetime of the module object. Both directions
 * walk the same map; entries without a registration table are left out of the class registration
 * but not out of the event-log sources.
 */
#include "framework/com_module.h"

#include <string>

#include "com/guidtext.h"
#include "errors/event_log.h"
#include "framework/locale.h"
#include "registry/registry.h"

namespace QVR {
namespace {

using tessaly::com::objectMap;

std::u16string ClassKey(REFCLSID clsid) {
    return u"CLSID\\" + tessaly::com::formatGuid16(clsid);
}

HRESULT RegisterClass(const _ATL_OBJMAP_ENTRY& entry, const tessaly::com::ClassRegistration& table,
                      const std::u16string& path) {
    const std::u16string key = ClassKey(*entry.pclsid);
    // The old key tree goes first, so that no value of an earlier registration survives; a key
    // that was not there counts as removed.
    const LSTATUS removed = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
        return SELFREG_E_CLASS;
    const HRESULT hr =
        tessaly::com::registerClass(*entry.pclsid, table, tessaly::com::ServerKind::InProcess, path, true);
    if (FAILED(hr))
        return hr;
    // Created after the deletion above, which would take this subkey away with the rest of the
    // tree.
    HKEY programmable = nullptr;
    const std::u16string programmableKey = key + u"\\Programmable";
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, programmableKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &programmable, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    RegCloseKey(programmable);
    return S_OK;
}

} // namespace

CXBComModule::CXBComModule() {
    // This call makes sure the locale is constructed before the module's constructor ends, so for
    // a static module object it is still alive in the destructor.
    ModuleLocale().SelectUILanguage();
}

CXBComModule::~CXBComModule() {
    ModuleLocale().FreeResourceDll();
}

HRESULT CXBComModule::DllRegisterServer() {
    // The event-log sources are registered even when the classes failed, but only the classes'
    // result is reported.
    const HRESULT result = RegisterClasses();
    for (const _ATL_OBJMAP_ENTRY& entry : objectMap())
        RegisterEventLogSource(true, *entry.pclsid, 0);
    return result;
}

HRESULT CXBComModule::DllUnregisterServer() {
    for (const _ATL_OBJMAP_ENTRY& entry : objectMap())
        RegisterEventLogSource(false, *entry.pclsid, 0);
    return UnregisterClasses();
}

HRESULT CXBComModule::RegisterClasses() {
    const std::u16string path = tessaly::com::modulePathOf(reinterpret_cast<const void*>(&_pAtlModule));
    HRESULT result = S_OK;
    for (const _ATL_OBJMAP_ENTRY& entry : objectMap()) {
        const tessaly::com::ClassRegistration* table = entry.GetRegistration();
        if (!table)
            continue;
        result = RegisterClass(entry, *table, path);
        // The first failure stops the loop; classes registered before it stay registered.
        if (FAILED(result))
            break;
    }
    return result;
}

HRESULT CXBComModule::UnregisterClasses() {
    for (const _ATL_OBJMAP_ENTRY& entry : objectMap()) {
        const tessaly::com::ClassRegistration* table = entry.GetRegistration();
        if (!table)
            continue;
        const HRESULT hr = tessaly::com::registerClass(*entry.pclsid, *table,
                                                       tessaly::com::ServerKind::InProcess, {}, false);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace QVR
