/*
 * Derives a folder name from the flow's identifier and has that folder made ready, turning
 * failures into an empty result.
 */
#include "execution/temp_folder.h"

#include "log/flow_logger.h"
#include "os/error.h"
#include "os/folders.h"
#include "steps/folder_diagnosis.h"

namespace draventh {

std::optional<std::string> TempFolderName(const std::string& flowId) {
    if (flowId.size() <= 9)
        return std::nullopt;
    const std::string part = flowId.substr(1, 8);
    // The length is given because a plain literal would end at the NUL, which must be refused too.
    if (part.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return "QVR~" + part;
}

std::optional<std::string> EnsureTempFolder(const std::string& flowId) {
    const auto name = TempFolderName(flowId);
    if (!name)
        return std::nullopt;
    // Starts as the bare name, so the log has something to show if finding the root throws.
    std::string folder = *name;
    try {
        folder = (tessaly::os::privateTempRoot() / *name).string();
        tessaly::os::ensurePrivateFolder(folder);
        return folder;
    } catch (const tessaly::os::OsError& e) {
        FlowLog().Write("The temporary folder %s cannot be used: %s", folder, e.what());
        ReportFolderError(folder, e.hresult());
        return std::nullopt;
    }
}

} // namespace draventh
