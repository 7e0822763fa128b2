// The class of the local server built on the executable module alone.
#pragma once

#include "com/guid.h"
#include "com/types.h"

inline constexpr CLSID CLSID_ModuleServer{
    0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x13}};
// The member answering the server's process id.
constexpr LONG DISPID_MODULE_PROCESS = 1;
