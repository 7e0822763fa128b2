/*
 * Writes and removes the server's COM registration under HKEY_CLASSES_ROOT. Both directions go
 * through RegisterClass with the same kClass, and its flag chooses between install and removal.
 * The application id ties the entries together: it names the AppID key, is stored under the
 * program's file name and is part of the class description.
 */
#include "application/registration.h"

#include <array>
#include <string>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/guidtext.h"
#include "com/registration.h"
#include "errors/event_log.h"
#include "framework/registry_string.h"

namespace quarrine {

namespace {

constexpr GUID kQuarrineAppId{0xB9F4A6D3, 0x6142, 0x4DC1, {0xA5, 0x63, 0x08, 0xBF, 0x64, 0xD5, 0xF7, 0x14}};

constexpr std::array<tessaly::com::ClassValue, 1> kClassValues{{{u"Programmable", nullptr, REG_SZ, u"", 0}}};

const tessaly::com::ClassRegistration kClass{.progId = u"XBSDK.VarnoXBQuarrine.1",
                                             .versionIndependentProgId = u"XBSDK.VarnoXBQuarrine",
                                             .description = u"VarnoXBQuarrine Class",
                                             .values = kClassValues,
                                             .appId = &kQuarrineAppId};

std::string AppIdKey() {
    return "AppID\\" + tessaly::com::formatGuid(kQuarrineAppId);
}

bool CreateKey(const std::string& key) {
    HKEY opened = nullptr;
    if (RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key)), &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

HRESULT RegisterClass(bool install) {
    // The address of a function in this program lets modulePathOf find the module that contains
    // it.
    return tessaly::com::registerClass(
        CLSID_VarnoXBQuarrine, kClass, tessaly::com::ServerKind::Local,
        tessaly::com::modulePathOf(reinterpret_cast<const void*>(&RegisterClass)), install);
}

} // namespace

bool RegisterServer() {
    const std::string appId = AppIdKey();
    // The chain stops at the first failure and leaves in place what was already written. The event
    // source follows only when all of it succeeded, and its outcome does not change the result.
    if (!CreateKey(appId) || !CreateKey("AppID\\Quarrine.EXE") ||
        !QVR::WriteRegistryString(HKEY_CLASSES_ROOT, appId, "", "Quarrine") ||
        !QVR::WriteRegistryString(HKEY_CLASSES_ROOT, "AppID\\Quarrine.EXE", "AppID",
                                  tessaly::com::formatGuid(kQuarrineAppId)) ||
        FAILED(RegisterClass(true)) ||
        !QVR::WriteRegistryString(HKEY_CLASSES_ROOT, appId, "RunAs", "Interactive User"))
        return false;
    QVR::RegisterEventLogSource(true, CLSID_VarnoXBQuarrine, 0);
    return true;
}

void UnregisterServer() {
    QVR::RegisterEventLogSource(false, CLSID_VarnoXBQuarrine, 0);
    HKEY key = nullptr;
    // RegOpenKey, unlike RegCreateKey, does not create a missing key, so removal adds nothing if
    // the identity was never registered.
    if (RegOpenKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(AppIdKey())), &key) == ERROR_SUCCESS) {
        RegDeleteValue(key, CComBSTR(u"RunAs"));
        RegCloseKey(key);
    }
    RegisterClass(false);
}

} // namespace quarrine
