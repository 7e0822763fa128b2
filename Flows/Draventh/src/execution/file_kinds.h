// What kind of file an execution works on, by its extension in any letter case.
#pragma once

#include <string>
#include <string_view>

namespace draventh {

// extension with its dot, in lower case.
bool HasExtension(const std::string& path, std::string_view extension);
// The scan session's job file (its description), an .xml file.
inline bool IsJobFile(const std::string& path) {
    return HasExtension(path, ".xml");
}

} // namespace draventh
