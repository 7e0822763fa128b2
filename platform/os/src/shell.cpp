/*
 * Hands files, folders and URLs to the desktop, or runs a program directly. For the open verb
 * shellExecute looks at the file: an executable regular file becomes its own process, while the
 * rest goes through openWithDesktop to xdg-open. showInFolder first asks a file manager over the
 * session bus and falls back to opening the parent folder. Input that cannot be used ends in an
 * OsError.
 */
#include "os/shell.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"
#include "os/process.h"

#include <gio/gio.h>

namespace tessaly::os {

namespace fs = std::filesystem;

namespace {

constexpr int kFileManagerTimeoutMs = 5000;

std::string fileUri(const fs::path& path) {
    gchar* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, nullptr);
    if (!uri)
        throw OsError(E_INVALIDARG, "not a usable path: " + path.string());
    std::string text = uri;
    g_free(uri);
    return text;
}

// Splits by shell quoting rules without expanding anything: a "b c" $X gives the three words a, b
// c and $X.
std::vector<std::string> splitParameters(std::string_view parameters) {
    std::vector<std::string> words;
    // g_shell_parse_argv treats a blank string as an error, so having no parameters is answered
    // here with an empty list.
    if (parameters.find_first_not_of(" \t") == std::string_view::npos)
        return words;
    gchar** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(std::string(parameters).c_str(), nullptr, &argv, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw OsError(E_INVALIDARG, "cannot read the parameters: " + message);
    }
    for (gchar** word = argv; *word; ++word)
        words.emplace_back(*word);
    g_strfreev(argv);
    return words;
}

// False covers a missing session bus as well as a call that failed or timed out, so the caller
// needs only one fallback.
bool askFileManager(const fs::path& file) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    const std::string uri = fileUri(file);
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kFileManagerTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace

void openWithDesktop(std::string_view target) {
    const std::string text(target);
    if (text.empty())
        throw OsError(E_INVALIDARG, "nothing to open");
    // A path goes as a file URI, so that no name can pass for an option of the opener.
    const bool url = g_uri_peek_scheme(text.c_str()) != nullptr;
    startDetached({"xdg-open", url ? text : fileUri(text)});
}

void showInFolder(const fs::path& file) {
    // The path is made absolute before its parent is taken: the parent of a bare "a.txt" is empty,
    // and openWithDesktop rejects empty text.
    if (!askFileManager(file))
        openWithDesktop(fs::absolute(file).parent_path().string());
}

void shellExecute(std::string_view verb, const fs::path& file, std::string_view parameters,
                  const fs::path& workingFolder) {
    if (verb.empty() || verb == "open") {
        struct stat st {};
        // Folders usually carry the execute bit too, so the regular-file test is what keeps them
        // from being started as programs.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
            // Resolved against the current folder here, so the program found does not depend on
            // workingFolder.
            std::vector<std::string> argv{fs::absolute(file).string()};
            for (auto& word : splitParameters(parameters))
                argv.push_back(std::move(word));
            startDetached(argv, workingFolder);
            return;
        }
        openWithDesktop(file.string());
        return;
    }
    if (verb == "explore") {
        if (!fs::is_directory(file))
            throw OsError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "not a folder: " + file.string());
        openWithDesktop(file.string());
        return;
    }
    throw OsError(HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
                  "the verb \"" + std::string(verb) + "\" has no handler for " + file.string());
}

} // namespace tessaly::os
