// Casperon: the local server of the application object.
#include "application/varno_casperon.h"
#include "server/exe_module.h"

namespace casperon {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoCasperon, CVarnoCasperon)

CExeModule _AtlModule;

} // namespace
} // namespace casperon

int main(int argc, char** argv) {
    return casperon::_AtlModule.Run(argc, argv);
}
