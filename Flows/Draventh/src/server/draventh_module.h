// CDraventhModule: the module of the legacy flow server. /RegServer and /UnregServer (also with "-") write or
// remove its AppID, its class, the type library DraventhLib, the session bus's service file and the event
// source XBSDK.VarnoFlowLgcy.1; any other start serves the class until its last object and lock are gone.
#pragma once

#include "com/module.h"

namespace draventh {

class CDraventhModule : public CAtlExeModuleT<CDraventhModule> {
public:
    // In the language the user interface chose (its resource library, else the program's own resources).
    int Run(int argc, char** argv);

    HRESULT RegisterServer();
    HRESULT UnregisterServer();
};

} // namespace draventh
