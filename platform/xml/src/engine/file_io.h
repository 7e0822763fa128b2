// Whole-file reads.
#pragma once

#include <filesystem>
#include <string>

namespace tessaly::xml::detail {

std::string readFile(const std::filesystem::path& path);

} // namespace tessaly::xml::detail
