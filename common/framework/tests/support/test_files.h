// Files that tests write.
#pragma once

#include <filesystem>
#include <string>

namespace QVR::testing {

// Writes the text to the file (created 0600, replaced when present); throws when it cannot.
void writeFile(const std::filesystem::path& path, const std::string& text);

} // namespace QVR::testing
