// Where the desktop configuration program is installed: the machine value TolvanePath.
#pragma once

#include <optional>
#include <string>

namespace quarrine {

inline constexpr const char* kQvrSettingsKey = "Software\\Varnolabs\\Ferravel\\QVR";
inline constexpr const char* kDesktopProgramName = "Tolvane";

// The folder of TolvanePath, ending with "/"; nothing when the value is missing, names no folder or is longer
// than 259 bytes (refused, never cut).
std::optional<std::string> GetTolvaneFolder();
// That folder + "Tolvane"; nothing without the folder or when the path would be longer than 259 bytes.
std::optional<std::string> GetTolvanePath();
// The desktop program's path is known and its file exists.
bool IsTolvaneInstalled();

} // namespace quarrine
