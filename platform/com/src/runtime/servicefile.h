// Service files of the session bus: how the bus starts the executable that serves a class.
#pragma once

#include <string>

#include "com/guid.h"
#include "com/hresult.h"

namespace tessaly::com::detail {

HRESULT writeServiceFile(REFCLSID clsid, const std::string& executable);
HRESULT removeServiceFile(REFCLSID clsid);

} // namespace tessaly::com::detail
