// Shortcuts are desktop entries (*.desktop files): the program they start is the first word of Exec.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::os {

struct DesktopEntry {
    std::filesystem::path file;
    std::string name;             // the entry's Name, in the current language when it has one
    std::string exec;             // the whole Exec line
    std::filesystem::path target; // the program Exec starts
};

// Throws OsError when the file cannot be read or is no application entry with an Exec line.
DesktopEntry readDesktopEntry(const std::filesystem::path& file);

// The folders of application entries: $XDG_DATA_HOME/applications, then those of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> applicationFolders();

// The readable entries of a folder (and its subfolders), in file-name order; others are skipped.
std::vector<DesktopEntry> listDesktopEntries(const std::filesystem::path& folder);

// The first entry of the folder that starts `program`.
std::optional<DesktopEntry> findDesktopEntry(const std::filesystem::path& folder,
                                             const std::filesystem::path& program);

// Deletes <folder>/<name>.desktop, also when it is read-only; false when there is none. A name that is not a
// plain file name is refused (OsError).
bool deleteDesktopEntry(const std::filesystem::path& folder, std::string_view name);

} // namespace tessaly::os
