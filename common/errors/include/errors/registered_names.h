// Names the registration database gives to classes and interfaces.
#pragma once

#include <optional>
#include <string>

#include "com/guid.h"

namespace QVR {

// The ProgID registered for the class (CLSID\{clsid}\ProgID), nothing when it has none.
std::optional<std::string> ProgIdOf(REFCLSID clsid);
// The ProgID of the class, else its CLSID in registry form.
std::string ClassSourceName(REFCLSID clsid);
// The name registered for the interface (Interface\{iid}), else its IID in registry form.
std::string InterfaceNameOf(REFIID iid);

} // namespace QVR
