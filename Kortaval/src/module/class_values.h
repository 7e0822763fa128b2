// What the registration of both classes of the module writes beside the class table's own keys.
#pragma once

#include "com/registration.h"
#include "registry/registry.h"

namespace kortaval {

// The empty key "Programmable" under the class's key.
inline constexpr tessaly::com::ClassValue kProgrammable[] = {{u"Programmable", nullptr, REG_SZ, u"", 0}};

} // namespace kortaval
