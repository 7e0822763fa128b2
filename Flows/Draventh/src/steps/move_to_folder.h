// CQVRMoveToFolder: the step of the category MoveToFolder, holding the destination folder in its dialog's
// object, whether to keep a copy, and where its last move put the file.
#pragma once

#include <string>

#include "steps/flow_step.h"
#include "steps/move_folder_dlg.h"

namespace draventh {

class CQVRMoveToFolder : public CQVRFlowStep {
public:
    HRESULT ShowDialog(LONG parentWindow) override;
    // TargetPath (VT_BSTR), KeepCopy (VT_BOOL).
    HRESULT SetOption(std::u16string_view name, const VARIANT& value) override;
    // TargetPath, NewFilePath (VT_BSTR).
    HRESULT GetOption(std::u16string_view name, VARIANT* value) override;

private:
    std::u16string newFilePath_;
    CQVRMoveFolderDlg m_QVRMoveFolderDlg;
    VARIANT_BOOL keepCopy_ = VARIANT_FALSE;
};

} // namespace draventh
