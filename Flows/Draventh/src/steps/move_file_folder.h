// MoveFileFolder: the worker's move of the file with its job's move step, reported to the caller and to the
// event log; the flow's output path follows the file.
#pragma once

#include <cstdint>
#include <string>

#include "execution/flow_output.h"
#include "execution/step_report.h"
#include "steps/move_to_folder.h"

namespace draventh {

// The file of an execution as its steps see it: where the output path is kept.
struct ExecutionOutput {
    CFlowOutput& output;
    std::uint64_t execution;
};

// checkFirst 1 (the move before the locked section, and the move out of a temporary folder that could not
// give the file its name) refuses a destination longer than 258 characters with event 0x82152013 before
// anything is moved. S_FALSE without an FTP root folder (nothing moved or reported); a failure HRESULT when
// the file was not moved. newPath receives where the file is now.
HRESULT MoveFileFolder(const std::string& file, const std::string& jobFile, CQVRMoveToFolder& step,
                       const CReportTarget& target, const ExecutionOutput& output, std::string& newPath,
                       int checkFirst);

} // namespace draventh
