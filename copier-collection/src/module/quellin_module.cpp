// The library's module: its class list and its four entry points. The collection has the framework's cached
// class factory, which offers only IVarnoXBClassFactory.
#include "copiers/copiers.h"
#include "framework/com_module.h"

namespace {

QVR::CXBComModule _AtlModule;

using quellin::CVarnoXBCopiers;

OBJECT_ENTRY_AUTO(CLSID_VarnoXBCopiers, CVarnoXBCopiers)

} // namespace

TESSALY_DLL_ENTRY_POINTS(_AtlModule)
