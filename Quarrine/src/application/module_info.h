// What the program tells of its resources: the language of its user interface and its file version.
#pragma once

#include <optional>
#include <string>

namespace quarrine {

// The three-letter abbreviation ("ENU", "DEU") of the language whose resources the module's locale selected;
// "ENU" when none was selected or the language has none.
std::string GetUILanguageAbbreviation();
// " <major>.<minor>.<patch>.<tweak>": the file version of the module the resources are read from; nothing
// when it carries no version.
std::optional<std::string> GetModuleFileVersion();

} // namespace quarrine
