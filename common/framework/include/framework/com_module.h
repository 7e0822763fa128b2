// CXBComModule: the module object of an in-process library of the system. Its class list is the module's
// object map, in the order of its OBJECT_ENTRY_AUTO lines (write them in one source file); its classes'
// dual interfaces belong to XBSDKLib, which the application object server registers. As the library loads,
// the module's locale object chooses the user-interface language and its resource module; as it unloads,
// the resource module goes first, then the cached class objects. A library defines one instance and its
// entry points with TESSALY_DLL_ENTRY_POINTS.
#pragma once

#include "XBSDKLib.h"
#include "com/module.h"

namespace QVR {

class CXBComModule : public CAtlDllModuleT<CXBComModule> {
public:
    CXBComModule();
    ~CXBComModule() override;
    CXBComModule(const CXBComModule&) = delete;
    CXBComModule& operator=(const CXBComModule&) = delete;

    // In list order, each class's key under CLSID written anew (with an empty Programmable subkey) and its
    // ProgIDs, up to the first failure, which is the answer; then one event-log source per class, named by
    // its versioned ProgID, whatever the classes' result was. No type library is registered.
    HRESULT DllRegisterServer();
    // The event-log sources first, while the ProgIDs that name them exist; then each class's keys in list
    // order up to the first failure, which is the answer. The key CLSID itself stays.
    HRESULT DllUnregisterServer();

    const GUID& m_libid = LIBID_XBSDKLib;

protected:
    // The class keys alone: registration and unregistration without the event-log sources.
    HRESULT RegisterClasses();
    HRESULT UnregisterClasses();
};

} // namespace QVR
