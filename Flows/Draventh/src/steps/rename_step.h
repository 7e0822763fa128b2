// The rename step of the category OverrdScanfileName: the file renamed in its folder by a fresh
// Zephrani.ScanFiler configured from the flow's naming settings; and, while the file waits in the flow's
// temporary folder, the name it will find free in the folder it goes to next.
#pragma once

#include <string>

#include "com/persist.h"
#include "execution/step_report.h"
#include "steps/move_to_folder.h"

namespace draventh {

// Runs inside QVRProcess. The rename itself runs under QVRIMGProc; its result is reported (and a failure also
// as event 0x82152014). newPath receives the new path on success.
HRESULT RenameScannedFile(const std::string& file, IPropertyBag* renameSettings, const CReportTarget& target,
                          std::string& newPath);

// The file, in the temporary folder, renamed there to the first name free both in the folder its move step
// goes to (TargetPath when moveFlag is on and it names one, else the FTP root folder) and in the temporary
// folder. S_FALSE without an FTP root folder; E_FAIL when no name can be had or the rename fails.
HRESULT RenameInTempFolder(const std::string& file, bool moveFlag, const CQVRMoveToFolder& moveStep,
                           std::string& newPath);

} // namespace draventh
