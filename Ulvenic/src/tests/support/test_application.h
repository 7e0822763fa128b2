// An application object of the tests: the top of a Parent chain, of version 3.2.10.0, whose services
// collection knows the services named at its creation (Item with another id fails with E_INVALIDARG).
#pragma once

#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "com/comptr.h"

namespace ulvenic::testing {

CComPtr<IVarnoCasperon> MakeTestApplication(std::vector<std::u16string> serviceIds);

} // namespace ulvenic::testing
