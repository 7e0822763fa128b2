/*
 * Wraps the base module's run and registration with what this server adds: interface language,
 * AppID, type library and event sources. Registration and removal go in opposite orders around the
 * event source, which depends on the class's ProgID.
 */
#include "server/draventh_module.h"

#include "Draventh_dispatch.h"
#include "com/typelib_registration.h"
#include "errors/event_log.h"
#include "framework/app_id.h"
#include "framework/locale.h"
#include "server/class_registration.h"

namespace draventh {
namespace {

constexpr char kAppIdName[] = "Draventh";
constexpr char kModuleKey[] = "Draventh.EXE";

const tessaly::dispatch::LibraryInfo& TypeLibrary() {
    return tessaly::dispatch::idl_Draventh::DraventhLib_library;
}

} // namespace

// The language is chosen before the base class handles the command line, and the resource library
// is released only after the run has ended.
int CDraventhModule::Run(int argc, char** argv) {
    QVR::CKOLocale& locale = QVR::ModuleLocale();
    locale.SelectUILanguage();
    const int result = CAtlExeModuleT::Run(argc, argv);
    locale.FreeResourceDll();
    return result;
}

// The event source last: its name is the class's registered ProgID.
HRESULT CDraventhModule::RegisterServer() {
    // Each step runs only if the one before succeeded, so hr keeps the first failure.
    HRESULT hr = QVR::RegisterAppId(kDraventhAppId, kAppIdName, kModuleKey);
    if (SUCCEEDED(hr))
        hr = CAtlExeModuleT::RegisterServer();
    if (SUCCEEDED(hr))
        hr = tessaly::dispatch::registerTypeLibrary(TypeLibrary(), tessaly::com::modulePathOf(&_pAtlModule));
    for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap())
        QVR::RegisterEventLogSource(true, *entry.pclsid, 0);
    return hr;
}

// The event source first, while the class still names it.
HRESULT CDraventhModule::UnregisterServer() {
    for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap())
        QVR::RegisterEventLogSource(false, *entry.pclsid, 0);
    // Removal goes on after a failure, so one failing part does not keep the others registered;
    // the class's error is returned ahead of the library's.
    const HRESULT classes = CAtlExeModuleT::UnregisterServer();
    const HRESULT library = tessaly::dispatch::unregisterTypeLibrary(TypeLibrary());
    QVR::UnregisterAppId(kDraventhAppId, kModuleKey);
    return FAILED(classes) ? classes : library;
}

} // namespace draventh
