// CQVRMoveToFolder: the step of the category MoveToFolder, holding the destination folder in its dialog's
// object, whether to keep a copy, and where its last move put the file. A job's step moves (or copies) the
// file into that folder, or into the FTP root folder when it names none, under a free name; an existing file
// is never replaced.
#pragma once

#include <string>

#include "steps/flow_step.h"
#include "steps/move_folder_dlg.h"
#include "steps/new_file_name.h"

namespace draventh {

class CQVRMoveToFolder : public CQVRFlowStep {
public:
    HRESULT ShowDialog(LONG parentWindow) override;
    // TargetPath (VT_BSTR), KeepCopy (VT_BOOL).
    HRESULT SetOption(std::u16string_view name, const VARIANT& value) override;
    // TargetPath, NewFilePath (VT_BSTR).
    HRESULT GetOption(std::u16string_view name, VARIANT* value) override;

    // The step's run: the file into the destination folder under its name, or under the next free
    // name(n).extension when that is taken (also when it is taken meanwhile), serialised with the other
    // moves of its kind by the mutex GenNewFileNameForProcessed (names holding "Compressed") or
    // GenNewFileNameForOriginal. S_OK moved; S_FALSE nothing done (no data or FTP root folder), or moved but
    // the mutex could not be released (logged); E_INVALIDARG no file; E_FAIL not moved.
    HRESULT Execute(const std::string& file, const std::string& jobFile);

    // The destination folder: TargetPath, else the FTP root folder (empty when that cannot be had).
    std::string DestinationFolder() const;
    // Where the last successful run put the file; where the last run tried to put it.
    const std::string& NewFilePath() const noexcept { return newFilePath_; }
    const std::string& LastAttemptedDestination() const noexcept { return lastAttempted_; }

private:
    // From the file to the destination: the destination's folder is made (one level) when missing; a failure
    // is diagnosed in the event log.
    Placed DoMoveFile(const std::string& from, const std::string& to);

    std::string newFilePath_;
    std::string lastAttempted_;
    CQVRMoveFolderDlg m_QVRMoveFolderDlg;
    VARIANT_BOOL keepCopy_ = VARIANT_FALSE;
};

} // namespace draventh
