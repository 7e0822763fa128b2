// File operations with the guarantees the system relies on: moves never replace, attributes, times.
#pragma once

#include <chrono>
#include <filesystem>

namespace tessaly::os {

// Moves or renames `from` to `to`, never replacing an existing `to` (OsError with ERROR_ALREADY_EXISTS then).
// Across file systems the file is copied beside the target first and published without replacing either.
void moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies the regular file `from` to `to` with its permissions, never replacing an existing `to` (OsError with
// ERROR_ALREADY_EXISTS then): the copy is written and flushed beside the target and published whole.
void copyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// A read-only file is one its owner may not write.
bool isReadOnly(const std::filesystem::path& path);
// Gives the owner write permission again, so that the file can be replaced or changed.
void clearReadOnly(const std::filesystem::path& path);

using FileTime = std::chrono::system_clock::time_point;
FileTime lastWriteTime(const std::filesystem::path& path);
void setLastWriteTime(const std::filesystem::path& path, FileTime time);

} // namespace tessaly::os
