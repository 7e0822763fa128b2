/*
 * Reads the menu folder from the registry, finds the desktop entry that starts the program and
 * joins both names with an arrow. Each missing piece ends the search with its own code, and the
 * size is updated once an entry is found.
 */
#include "shell/start_menu_entry.h"

#include <filesystem>

#include "framework/folders.h"
#include "framework/registry_string.h"
#include "os/error.h"
#include "os/shortcut.h"
#include "settings/desktop_program.h"

namespace quarrine {
namespace {

// These codes are positive, so FAILED() is true for E_FAIL alone among the answers.
constexpr HRESULT kFound = 0;
constexpr HRESULT kNoEntry = 2;
constexpr HRESULT kNoProgramFolder = 3;
constexpr HRESULT kTooSmall = 4;
constexpr std::size_t kFolderLimit = 259;

} // namespace

HRESULT FindStartMenuEntry(std::string& text, std::size_t& size) {
    text.clear();
    const auto programFolder =
        QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "ProgramFolder");
    if (!programFolder || programFolder->size() > kFolderLimit)
        return kNoProgramFolder;
    const std::filesystem::path folder(*programFolder);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return E_FAIL;
    const auto program = GetTolvanePath();
    if (!program)
        return E_FAIL;
    std::optional<tessaly::os::DesktopEntry> entry;
    try {
        entry = tessaly::os::findDesktopEntry(folder, *program);
    } catch (const tessaly::os::OsError&) {
        return E_FAIL;
    }
    if (!entry)
        return kNoEntry;
    const std::string folderName = folder.filename().string();
    // Three more bytes: two for the arrow and one for the terminating zero. Names of 4 and 5 bytes
    // need 12, and the text itself has 11.
    const std::size_t needed = folderName.size() + entry->name.size() + 3;
    const bool fits = needed <= size;
    size = needed;
    if (!fits)
        return kTooSmall;
    text = folderName + "->" + entry->name;
    return kFound;
}

} // namespace quarrine
