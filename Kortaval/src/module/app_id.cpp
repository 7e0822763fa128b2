/*
 * Ties the library to its application id with two registry entries, one under the GUID and one
 * under the file name, through key names that registering and unregistering share.
 */
#include "module/app_id.h"

#include <string>

#include "com/combstr.h"
#include "com/guidtext.h"
#include "framework/registry_string.h"
#include "kortaval/flow_classes.h"

namespace kortaval {
namespace {

std::string AppIdKey() {
    return "AppID\\" + tessaly::com::formatGuid(kKortavalAppId);
}
constexpr char kLibraryKey[] = "AppID\\Kortaval.DLL";

bool WriteValue(const std::string& key, const char* name, const std::string& value) {
    HKEY opened = nullptr;
    if (RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(key), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return QVR::WriteRegistryString(HKEY_CLASSES_ROOT, key, name, value);
}

} // namespace

HRESULT RegisterAppId() {
    // The second entry is attempted only once the first succeeded, and either failure gives
    // SELFREG_E_CLASS.
    return WriteValue(AppIdKey(), "", "Kortaval") &&
                   WriteValue(kLibraryKey, "AppID", tessaly::com::formatGuid(kKortavalAppId))
               ? S_OK
               : SELFREG_E_CLASS;
}

void UnregisterAppId() {
    // Neither result is looked at, so unregistering a library that was not registered reports
    // nothing.
    RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(AppIdKey()));
    RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(std::string(kLibraryKey)));
}

} // namespace kortaval
