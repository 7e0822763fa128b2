// The library's module: its class list, in the order of registration and of the class-object search, and its
// four entry points. The drivers' class objects offer only IVarnoXBClassFactory.
#include "framework/com_module.h"
#include "soap_driver/cpr_soap.h"
#include "xml_page_driver/mirelto.h"

namespace {

QVR::CXBComModule _AtlModule;

using mirelto::CCprSOAP;
using mirelto::CMirelto;

OBJECT_ENTRY_AUTO(CLSID_Mirelto, CMirelto)
OBJECT_ENTRY_AUTO(CLSID_CprSOAP, CCprSOAP)

} // namespace

TESSALY_DLL_ENTRY_POINTS(_AtlModule)
