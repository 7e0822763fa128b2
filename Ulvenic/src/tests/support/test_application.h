// An application object of the tests: the top of a Parent chain, of version 3.2.10.0, whose services
// collection knows the services named at its creation (Item with another id fails with E_INVALIDARG).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "XBSDKLib.h"
#include "com/comptr.h"

namespace ulvenic::testing {

CComPtr<IVarnoCasperon> MakeTestApplication(std::vector<std::u16string> serviceIds);
// The same whose services collection and services have properties: those that properties makes for the
// element paths "/casperon/services/properties" and
// "/casperon/services/service[@serviceID='<id>']/properties".
using PropertiesMaker = std::function<HRESULT(std::u16string_view path, IVarnoXBProperties** properties)>;
CComPtr<IVarnoCasperon> MakeTestApplication(std::vector<std::u16string> serviceIds,
                                            PropertiesMaker properties);
// A service of the test whose ID is id; its other members answer E_NOTIMPL.
CComPtr<IVarnoXBService> MakeTestService(std::u16string id, PropertiesMaker properties = {});

} // namespace ulvenic::testing
