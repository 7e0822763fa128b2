// In-process server libraries, loaded by absolute path and kept until they may be unloaded.
#pragma once

#include <string>

#include "com/runtime.h"

namespace tessaly::com::detail {

// The class object from the library at path: CO_E_DLLNOTFOUND when it cannot be loaded (or the path is
// not absolute), CO_E_ERRORINDLL when it lacks its entry points.
HRESULT classObjectFromLibrary(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv);

// Unloads the libraries whose DllCanUnloadNow answers S_OK.
void freeUnusedLibraries();

} // namespace tessaly::com::detail
