/*
 * Wraps the move step for the worker: it checks the path length if asked, executes the step,
 * updates the execution's output path and reports the result. The folder is read once before the
 * move, so the check and the reports name the same one. newPath keeps the caller's value unless
 * the step did not fail and has a new path.
 */
#include "steps/move_file_folder.h"

#include <filesystem>

#include "XBSDKLib.h"
#include "framework/folders.h"
#include "log/flow_events.h"
#include "log/flow_logger.h"
#include "os/event_log.h"
#include "steps/new_file_name.h"

namespace draventh {

HRESULT MoveFileFolder(const std::string& file, const std::string& jobFile, CQVRMoveToFolder& step,
                       const CReportTarget& target, const ExecutionOutput& output, std::string& newPath,
                       int checkFirst) {
    CQVRFlowLogger& log = FlowLog();
    log.Write("MoveFileFolder operation of %s Started", file);
    if (QVR::GetFtpRootFolder().empty())
        return S_FALSE;
    const std::string folder = step.DestinationFolder();
    if (checkFirst == 1) {
        const std::string name = std::filesystem::path(file).filename().string();
        // The 1 stands for the separator: "/out" and "scan.tif" give 4 + 1 + 8 = 13. A length
        // equal to the limit still passes.
        const std::size_t length = folder.size() + 1 + name.size();
        if (length > kMaxGeneratedPath) {
            WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_E_EVE_MOVEFILE,
                           {folder, "/", name, std::to_string(length)});
            ReportStepResult(E_INVALIDARG, FlowStep::MoveToFolder, folder, file, target);
            log.Write("MoveFileFolder of operation %s Failed", file);
            return E_INVALIDARG;
        }
    }
    const HRESULT hr = step.Execute(file, jobFile);
    // A file that was not moved is still where it was.
    output.output.Set(output.execution, step.NewFilePath().empty() ? file : step.NewFilePath());
    ReportStepResult(hr, FlowStep::MoveToFolder, folder, file, target);
    // S_FALSE is no failure here, so a file that was moved before its lock's release failed still
    // gets its new path handed on.
    if (FAILED(hr)) {
        log.Write("MoveFileFolder of operation %s Failed", file);
        return hr;
    }
    if (!step.NewFilePath().empty())
        newPath = step.NewFilePath();
    log.Write("MoveFileFolder operation Finished");
    return S_OK;
}

} // namespace draventh
