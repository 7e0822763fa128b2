/*
 * Derives the program's folder, path and presence from one registry value, each function building
 * on the one before.
 */
#include "settings/desktop_program.h"

#include <filesystem>

#include "framework/registry_string.h"

namespace quarrine {
namespace {

constexpr std::size_t kPathLimit = 259;

} // namespace

std::optional<std::string> GetTolvaneFolder() {
    const auto value = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kQvrSettingsKey, "TolvanePath");
    if (!value || value->size() > kPathLimit)
        return std::nullopt;
    // Everything after the last slash is dropped: "/opt/a/b" gives "/opt/a/".
    const auto end = value->rfind('/');
    if (end == std::string::npos)
        return std::nullopt;
    return value->substr(0, end + 1);
}

std::optional<std::string> GetTolvanePath() {
    auto path = GetTolvaneFolder();
    if (!path)
        return std::nullopt;
    *path += kDesktopProgramName;
    // Checked again because the name adds 7 bytes: a folder of 253 would make 260.
    return path->size() > kPathLimit ? std::nullopt : path;
}

bool IsTolvaneInstalled() {
    const auto path = GetTolvanePath();
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as not installed instead of
    // throwing.
    return path && std::filesystem::is_regular_file(*path, ec);
}

} // namespace quarrine
