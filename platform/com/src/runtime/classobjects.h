// Class objects registered by this process (CoRegisterClassObject), found before any library or server.
#pragma once

#include "com/unknown.h"

namespace tessaly::com::detail {

// S_OK with the class object, or REGDB_E_CLASSNOTREG when none is registered (or all are suspended).
HRESULT registeredClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv);

} // namespace tessaly::com::detail
