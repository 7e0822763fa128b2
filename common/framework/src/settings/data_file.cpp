/*
 * Builds the data file's path from the name passed in, else the configured name, else the built-in
 * default; without a data folder the path is empty.
 */
#include "framework/data_file.h"

#include "framework/folders.h"
#include "framework/qvr_config.h"

namespace QVR {
namespace {

constexpr std::string_view kSetting = "casperonData";

// Refuses slashes and dot names, so the file stays directly inside the folder.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string DataFileName(std::string_view named) {
    if (IsPlainFileName(named))
        return std::string(named);
    std::string name;
    ReadQvrConfigValue(kSetting, name);
    return IsPlainFileName(name) ? name : GetQvrConfigDefault(kSetting);
}

} // namespace

std::string DataFilePath(std::string_view named) {
    const std::string folder = GetDataFolder();
    return folder.empty() ? std::string() : folder + "/" + DataFileName(named);
}

} // namespace QVR
