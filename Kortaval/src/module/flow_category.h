// The component category of flow classes in the class database, registered through the standard component
// categories manager.
#pragma once

#include "com/hresult.h"

namespace kortaval {

// The manager's failure, or its answer to the registration.
HRESULT RegisterFlowCategory();

} // namespace kortaval
