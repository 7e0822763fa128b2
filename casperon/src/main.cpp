// Casperon: the local server of the application object.
#include <vector>

#include "application/varno_casperon.h"
#include "com/guidtext.h"
#include "com/module.h"
#include "framework/registry_string.h"
#include "server/command_line.h"
#include "server/host_id.h"
#include "server/message_filter.h"

namespace casperon {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoCasperon, CVarnoCasperon)

// AppID\{appid} = "casperon" and AppID\Casperon naming it.
bool WriteAppId(bool install) {
    const std::string appId = tessaly::com::formatGuid(kCasperonAppId);
    const std::string keys[] = {"AppID\\" + appId, "AppID\\Casperon"};
    if (!install) {
        for (const auto& key : keys)
            RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(key));
        return true;
    }
    for (const auto& key : keys) {
        HKEY opened = nullptr;
        if (RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(key), &opened) != ERROR_SUCCESS)
            return false;
        RegCloseKey(opened);
    }
    return QVR::WriteRegistryString(HKEY_CLASSES_ROOT, keys[0], "", "casperon") &&
           QVR::WriteRegistryString(HKEY_CLASSES_ROOT, keys[1], "AppID", appId);
}

class CasperonModule : public CAtlExeModuleT<CasperonModule> {
public:
    bool ParseCommandLine(int argc, char** argv, HRESULT* result) {
        *result = S_OK;
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        switch (ParseServerSwitch(JoinArguments(arguments))) {
        case ServerSwitch::RegServer:
            *result = WriteAppId(true) ? RegisterServer() : E_FAIL;
            if (!RegisterHostValues() && SUCCEEDED(*result))
                *result = E_FAIL;
            return false;
        case ServerSwitch::UnregServer:
            WriteAppId(false);
            *result = UnregisterServer();
            UnregisterHostValues();
            return false;
        case ServerSwitch::Run:
            return true;
        }
        return true;
    }
    HRESULT PreMessageLoop() {
        filter_.Register();
        return CAtlExeModuleT<CasperonModule>::PreMessageLoop();
    }
    HRESULT PostMessageLoop() {
        const HRESULT hr = CAtlExeModuleT<CasperonModule>::PostMessageLoop();
        filter_.Revoke();
        return hr;
    }

private:
    CXbMessageFilter filter_;
};

CasperonModule _AtlModule;

} // namespace
} // namespace casperon

int main(int argc, char** argv) {
    return casperon::_AtlModule.Run(argc, argv);
}
