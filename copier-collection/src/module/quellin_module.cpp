// The library's module: its class list and its four entry points. The collection has the framework's cached
// class factory, which offers only IVarnoXBClassFactory; the copier class's object makes drivers; the legacy
// copier class is registered by name only.
#include "copier/copier_class.h"
#include "copiers/copiers.h"
#include "framework/com_module.h"

namespace {

QVR::CXBComModule _AtlModule;

using quellin::CCprCgr;
using quellin::CVarnoXBCopier;
using quellin::CVarnoXBCopiers;

OBJECT_ENTRY_AUTO(CLSID_VarnoXBCopiers, CVarnoXBCopiers)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBCopier, CVarnoXBCopier)
OBJECT_ENTRY_AUTO(CLSID_CprCgr, CCprCgr)

} // namespace

TESSALY_DLL_ENTRY_POINTS(_AtlModule)
