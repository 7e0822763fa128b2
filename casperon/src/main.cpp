// Casperon: the local server of the application object.
#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "application/varno_casperon.h"
#include "server/exe_module.h"

namespace casperon {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoCasperon, CVarnoCasperon)

CExeModule _AtlModule;

} // namespace
} // namespace casperon

int main(int argc, char** argv) {
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    return casperon::_AtlModule.Run(argc, argv);
}
