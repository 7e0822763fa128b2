// Event sources in the registry: the key <source> below HKEY_LOCAL_MACHINE's
// SYSTEM\CurrentControlSet\Services\EventLog\Application, with EventMessageFile, TypesSupported (7) and,
// with categories, CategoryMessageFile and CategoryCount.
#pragma once

#include <filesystem>
#include <string_view>

#include "com/types.h"

namespace tessaly::os {

// Throws OsError when the key cannot be written, or the name is empty or holds a "\".
void registerEventSource(std::string_view source, const std::filesystem::path& messageFile,
                         DWORD categoryCount = 0);
// Removes the source's key with everything below it; a source that is not registered changes nothing.
void unregisterEventSource(std::string_view source);
bool isEventSourceRegistered(std::string_view source);

} // namespace tessaly::os
