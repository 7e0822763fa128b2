// Casperon: the local server of the application object.
#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "accounts/varno_xb_ftp_account.h"
#include "accounts/varno_xb_ftp_accounts.h"
#include "adapters/varno_xb_adapter.h"
#include "adapters/varno_xb_adapters.h"
#include "application/varno_casperon.h"
#include "filters/varno_xb_ftp_ext_filter.h"
#include "filters/varno_xb_ftp_ip_filter.h"
#include "server/exe_module.h"
#include "service/varno_xb_service.h"
#include "services/varno_xb_services.h"

namespace casperon {
namespace {

// Each entry adds a class under its CLSID to the ATL object map the module works from, so a class
// that clients create by CLSID needs its line here.
OBJECT_ENTRY_AUTO(CLSID_VarnoCasperon, CVarnoCasperon)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBServices, CVarnoXBServices)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBService, CVarnoXBService)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBFTPAccount, CVarnoXBFTPAccount)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBFTPAccounts, CVarnoXBFTPAccounts)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBAdapters, CVarnoXBAdapters)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBAdapter, CVarnoXBAdapter)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBFTPIPFilter, CVarnoXBFTPIPFilter)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBFTPExtFilter, CVarnoXBFTPExtFilter)

CExeModule _AtlModule;

} // namespace
} // namespace casperon

int main(int argc, char** argv) {
    // The marshalers of both libraries must be in place before Run, since calls on their
    // interfaces can cross process boundaries as soon as the server is running.
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    // Run takes the command line, and its result becomes the exit code of the process.
    return casperon::_AtlModule.Run(argc, argv);
}
