// What the class of this server writes into the class database besides its ProgIDs: the server's AppID,
// the type library DraventhLib, the key Programmable and the flow category.
#pragma once

#include "Draventh.h"
#include "com/registration.h"
#include "kortaval/flow_classes.h"
#include "registry/registry.h"

namespace draventh {

// The server's AppID, named "Draventh".
inline constexpr GUID kDraventhAppId{
    0xD0315A5D, 0x2A1D, 0x46FB, {0xB9, 0x88, 0xAD, 0x85, 0x1D, 0x46, 0x13, 0x7E}};

inline constexpr tessaly::com::ClassValue kProgrammable[] = {{u"Programmable", nullptr, REG_SZ, u"", 0}};
inline constexpr CATID kFlowCategories[] = {CATID_VarnoXBFlow};

} // namespace draventh
