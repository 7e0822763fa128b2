// LaunchProgram: the worker's launch step, reported to the caller with the command as the step stores it.
#pragma once

#include <string>

#include "execution/step_report.h"
#include "steps/launch_pgm.h"

namespace draventh {

// Runs the step on the file and reports the run's result ("Launched the application %1." or its failure
// with the program's path and CmdArg as stored). S_OK once reported; the failure of reading the step's
// options (nothing is then reported). The job file is not used; flag -1 with type 1 runs on the second file.
HRESULT LaunchProgram(const std::string& file, const std::string& jobFile, const std::string& secondFile,
                      CQVRLaunchPgm& step, const CReportTarget& target, short flag);

} // namespace draventh
