// Narrow-text access to string values of the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registry/registry.h"

namespace QVR {

// The string value (REG_SZ or REG_EXPAND_SZ) of a key below root; nothing when the key or value is missing or
// holds no string. An empty value name reads the key's default value.
std::optional<std::string> ReadRegistryString(HKEY root, std::string_view subKey, std::string_view valueName);

// Writes a string value of the given type into an existing key (the key is not created); false on failure.
bool WriteRegistryString(HKEY root, std::string_view subKey, std::string_view valueName,
                         std::string_view value, DWORD type = REG_SZ);

} // namespace QVR
