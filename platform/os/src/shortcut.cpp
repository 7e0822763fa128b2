/*
 * Reads, lists, finds and deletes .desktop files as program shortcuts. readDesktopEntry parses one
 * file with GKeyFile and accepts only applications that have a command line, throwing OsError
 * otherwise. listDesktopEntries walks a folder and drops the files that fail this way, and
 * findDesktopEntry searches that list by program. deleteDesktopEntry goes by file name alone and
 * does not parse the file.
 */
#include "os/shortcut.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "os/error.h"
#include "os/files.h"

#include <glib.h>

namespace tessaly::os {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";

// Takes ownership of the GLib string and frees it. Null, which GKeyFile returns for a missing key,
// becomes an empty string, so a missing key and an empty one look alike to the caller.
std::string takeString(gchar* value) {
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// The program of an Exec line: its first word, unquoted.
fs::path execTarget(const std::string& exec, const fs::path& file) {
    gchar** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &argv, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw OsError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), file.string() + ": bad Exec line: " + message);
    }
    // A successful parse yields at least one word, so argv[0] exists. For "/opt/my app/run" %f,
    // with the quotes in the line, the target is /opt/my app/run.
    fs::path target = argv[0];
    g_strfreev(argv);
    return target;
}

} // namespace

DesktopEntry readDesktopEntry(const fs::path& file) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) {
        // Cause and message are both taken out before g_error_free, because the error cannot be
        // read after it.
        const bool missing = error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT;
        const std::string message = error->message;
        g_error_free(error);
        g_key_file_free(keys);
        throw OsError(missing ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                              : HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                      file.string() + ": " + message);
    }
    DesktopEntry entry;
    entry.file = file;
    // Only the name is looked up in the user's language; a missing name is accepted and stays
    // empty.
    entry.name = takeString(g_key_file_get_locale_string(keys, kGroup, "Name", nullptr, nullptr));
    entry.exec = takeString(g_key_file_get_string(keys, kGroup, "Exec", nullptr));
    const std::string type = takeString(g_key_file_get_string(keys, kGroup, "Type", nullptr));
    g_key_file_free(keys);
    if (type != "Application" || entry.exec.empty())
        throw OsError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), file.string() + " starts no application");
    entry.target = execTarget(entry.exec, file);
    return entry;
}

// The user's own folder comes first, so a caller that searches in this order meets the user's
// entries before the system ones. The folders need not exist.
std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders{fs::path(g_get_user_data_dir()) / "applications"};
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir)
        folders.push_back(fs::path(*dir) / "applications");
    return folders;
}

std::vector<DesktopEntry> listDesktopEntries(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With error codes instead of exceptions, a folder that is missing or cannot be opened simply
    // gives an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the result, and with it the first match of
    // findDesktopEntry, repeatable.
    std::sort(files.begin(), files.end());
    std::vector<DesktopEntry> entries;
    for (const auto& file : files) {
        try {
            entries.push_back(readDesktopEntry(file));
        } catch (const OsError&) {
            // Not an application entry: not a shortcut.
        }
    }
    return entries;
}

// Returns the first match in path order. Paths are compared as written, without resolving links or
// searching PATH, so "/usr/bin/edit" does not match an Exec line that says just "edit".
std::optional<DesktopEntry> findDesktopEntry(const fs::path& folder, const fs::path& program) {
    for (auto& entry : listDesktopEntries(folder))
        if (entry.target == program)
            return std::move(entry);
    return std::nullopt;
}

bool deleteDesktopEntry(const fs::path& folder, std::string_view name) {
    const fs::path file = fs::path(std::string(name) + ".desktop");
    // The name must be a single file name without its extension: "edit" means edit.desktop
    // directly in the folder, while "sub/edit" has a parent path and is refused.
    if (name.empty() || file.has_parent_path() || name == "." || name == "..")
        throw OsError(E_INVALIDARG, "not a shortcut name: " + std::string(name));
    const fs::path path = folder / file;
    std::error_code ec;
    // symlink_status looks at the link itself, as unlink does, so a link whose target is gone
    // still counts as present.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return false;
    clearReadOnly(path);
    if (::unlink(path.c_str()) != 0)
        throwErrno(errno, "cannot delete " + path.string());
    return true;
}

} // namespace tessaly::os
