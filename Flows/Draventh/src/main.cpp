// Draventh: the local server of the legacy flow.
#include "flow/varno_flow_lgcy.h"
#include "server/draventh_module.h"

namespace draventh {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoFlowLgcy, CVarnoFlowLgcy)

CDraventhModule _AtlModule;

} // namespace
} // namespace draventh

int main(int argc, char** argv) {
    return draventh::_AtlModule.Run(argc, argv);
}
