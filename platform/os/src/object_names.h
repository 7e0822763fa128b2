// Files that stand for named kernel objects below the run folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessaly::os::detail {

// <run folder>/<kind>/<name>, the name spelled so that no character of it can leave the folder.
std::filesystem::path objectPath(std::string_view kind, std::string_view name);

} // namespace tessaly::os::detail
