// The class of the test in-process server whose worker thread calls the caller's discovery callback.
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_TestDiscoverer{
    0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x30}};
// The addresses one discovery reports.
constexpr LONG kTestAddresses = 3;
