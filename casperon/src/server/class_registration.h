// What every class of this server writes into the class database besides its ProgIDs: the server's AppID,
// the type library XBSDKLib and the key Programmable.
#pragma once

#include "XBSDKLib.h"
#include "com/registration.h"
#include "registry/registry.h"

namespace casperon {

// The server's AppID.
inline constexpr GUID kCasperonAppId{
    0x8AB84E21, 0x6E63, 0x4095, {0x98, 0xD0, 0x2B, 0xBB, 0x80, 0x31, 0x07, 0xE8}};

inline constexpr tessaly::com::ClassValue kProgrammable[] = {{u"Programmable", nullptr, REG_SZ, u"", 0}};

} // namespace casperon

// The registration table of a class of this server.
#define DECLARE_CASPERON_REGISTRY(versionedProgId, independentProgId, classDescription)                      \
    DECLARE_REGISTRY_TABLE(.progId = versionedProgId, .versionIndependentProgId = independentProgId,         \
                           .description = classDescription, .values = ::casperon::kProgrammable,             \
                           .appId = &::casperon::kCasperonAppId, .typeLib = &LIBID_XBSDKLib)
