// Texts by string id from a module's string table, with FormatMessage-style inserts (%1, %2!d!) or
// printf-style ones (%s, %d), as the boxes and windows of the programs show them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "os/format_message.h"
#include "os/language_module.h"

namespace tessaly::ui {

// String id of the resources' string table (the language module's first); nullopt when there is none.
std::optional<std::string> loadString(const os::ModuleResources& resources, UINT id);
// The string with %1 ... %99 filled in; empty when there is no such string.
std::string formatString(const os::ModuleResources& resources, UINT id, std::span<const os::FormatArg> args);
// The string with its printf conversions filled in; empty when there is no such string.
std::string printfString(const os::ModuleResources& resources, UINT id, std::span<const os::FormatArg> args);

} // namespace tessaly::ui
