// The classes of the flow manager and the component category that every flow class declares.
#pragma once

#include "com/guid.h"

// The flow handler: a view of one flow element that drives the real flow object.
inline constexpr CLSID CLSID_VarnoXBFlowHandler{
    0xEA87FD9B, 0xEF2D, 0x4BC2, {0xB7, 0x7D, 0x47, 0x91, 0x41, 0x53, 0xD0, 0x9B}};

// "COM classes implement IVarnoXBFlow".
inline constexpr CATID CATID_VarnoXBFlow{
    0x7739B802, 0xB422, 0x4D0F, {0x9E, 0x77, 0xD0, 0x78, 0x79, 0x0E, 0x48, 0xD2}};

namespace kortaval {

// The application id of the flow manager library.
inline constexpr GUID kKortavalAppId{
    0x2A304F6C, 0x59FB, 0x429E, {0x95, 0x6C, 0x76, 0x1D, 0xA7, 0xA5, 0x6F, 0xEC}};

} // namespace kortaval
