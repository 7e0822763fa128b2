// Casperon: the local server of the application object.
#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "application/varno_casperon.h"
#include "server/exe_module.h"
#include "service/varno_xb_service.h"
#include "services/varno_xb_services.h"

namespace casperon {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoCasperon, CVarnoCasperon)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBServices, CVarnoXBServices)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBService, CVarnoXBService)

CExeModule _AtlModule;

} // namespace
} // namespace casperon

int main(int argc, char** argv) {
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    return casperon::_AtlModule.Run(argc, argv);
}
