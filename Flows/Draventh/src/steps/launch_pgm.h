// CQVRLaunchPgm: the step of the category LaunchPgm, holding the program and its command line in its
// dialog's object.
#pragma once

#include "steps/flow_step.h"
#include "steps/launch_pgm_dlg.h"

namespace draventh {

class CQVRLaunchPgm : public CQVRFlowStep {
public:
    HRESULT ShowDialog(LONG parentWindow) override;
    // AppPath and CmdArg (VT_BSTR), CmdArgType (VT_I4); FileType (VT_INT, a value of another type is
    // ignored).
    HRESULT SetOption(std::u16string_view name, const VARIANT& value) override;
    // AppPath, CmdArg (with its default) as VT_BSTR, CmdArgType (0 read as 1) as VT_I4.
    HRESULT GetOption(std::u16string_view name, VARIANT* value) override;

private:
    CQVRLaunchPgmDlg options_;
};

} // namespace draventh
