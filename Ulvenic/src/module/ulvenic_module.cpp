// The library's module: its class list in the order of registration and of the class-object search, and its
// four entry points. The document-bound classes have the framework's cached class factory, which offers only
// IVarnoXBClassFactory; the property bag has the standard one and can be aggregated.
#include "copier_profiles/copier_profiles.h"
#include "framework/com_module.h"
#include "local_profiles/local_profiles.h"
#include "profile/copier_profile.h"
#include "profile/local_profile.h"
#include "properties/properties.h"
#include "property/property.h"
#include "property_bag/property_bag.h"

namespace {

QVR::CXBComModule _AtlModule;

using ulvenic::CVarnoXBCopierProfile;
using ulvenic::CVarnoXBCopierProfiles;
using ulvenic::CVarnoXBLocalProfile;
using ulvenic::CVarnoXBLocalProfiles;
using ulvenic::CVarnoXBProperties;
using ulvenic::CVarnoXBProperty;
using ulvenic::CVarnoXBPropertyBag;

OBJECT_ENTRY_AUTO(CLSID_VarnoXBLocalProfiles, CVarnoXBLocalProfiles)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBCopierProfiles, CVarnoXBCopierProfiles)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBProperties, CVarnoXBProperties)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBPropertyBag, CVarnoXBPropertyBag)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBLocalProfile, CVarnoXBLocalProfile)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBCopierProfile, CVarnoXBCopierProfile)
OBJECT_ENTRY_AUTO(CLSID_VarnoXBProperty, CVarnoXBProperty)

} // namespace

TESSALY_DLL_ENTRY_POINTS(_AtlModule)
