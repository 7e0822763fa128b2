// The component categories of discovery in the class database, through the component categories manager.
#pragma once

#include "com/guid.h"
#include "com/hresult.h"

namespace pellwick {

// CATID_Discoverers and CATID_Validators with their descriptions (locale 1033), in one call.
HRESULT RegisterDiscoveryCategories();
// Records (or removes) that the class implements the category; the category itself stays.
HRESULT ImplementCategory(REFCLSID clsid, REFCATID category, bool implemented);

} // namespace pellwick
