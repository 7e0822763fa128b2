// casperon.config: the settings file beside the running program, one value per element path below its root.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

namespace QVR {

inline constexpr std::string_view casperonConfigName = "casperon.config";

// value := defaultValue; when the file loads and the key (an XPath below the root element) selects a node,
// value := its text (also an empty one) and the answer is true. An invalid key throws tessaly::xml::Error.
bool ReadCasperonConfigValue(std::string_view key, std::string& value, std::string_view defaultValue);
// The same, the text read as atol reads it (leading blanks, a sign, digits up to the first other character;
// no digits give 0, values beyond 32 bits are clamped).
bool ReadCasperonConfigInt(std::string_view key, LONG& value, LONG defaultValue);

} // namespace QVR
