// Whole-file reads and durable replacing writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::xml::detail {

std::string readFile(const std::filesystem::path& path);
// Writes a temporary file beside path, flushes it, renames it over path and flushes the folder. A new file
// is readable by its owner only; an existing file keeps its permissions.
void writeFileReplacing(const std::filesystem::path& path, std::string_view bytes);

} // namespace tessaly::xml::detail
