/*
 * Registers a COM AppID under HKEY_CLASSES_ROOT as two keys: one named after the GUID, with the
 * name as its default value, and one named after the module file, whose AppID value leads back to
 * the GUID. Unregistering deletes both trees.
 */
#include "framework/app_id.h"

#include <string>

#include "com/combstr.h"
#include "com/guidtext.h"
#include "framework/registry_string.h"

namespace QVR {
namespace {

std::string AppIdKey(REFGUID appId) {
    return "AppID\\" + tessaly::com::formatGuid(appId);
}

std::string ModuleKey(std::string_view moduleFileName) {
    return "AppID\\" + std::string(moduleFileName);
}

bool WriteValue(const std::string& key, const char* name, const std::string& value) {
    HKEY opened = nullptr;
    // The key has to be created here, because WriteRegistryString only opens existing ones.
    if (RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(key), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return WriteRegistryString(HKEY_CLASSES_ROOT, key, name, value);
}

} // namespace

HRESULT RegisterAppId(REFGUID appId, std::string_view name, std::string_view moduleFileName) {
    // The module key is written only after the GUID key has succeeded.
    return WriteValue(AppIdKey(appId), "", std::string(name)) &&
                   WriteValue(ModuleKey(moduleFileName), "AppID", tessaly::com::formatGuid(appId))
               ? S_OK
               : SELFREG_E_CLASS;
}

void UnregisterAppId(REFGUID appId, std::string_view moduleFileName) {
    RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(AppIdKey(appId)));
    RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(ModuleKey(moduleFileName)));
}

} // namespace QVR
