// CQVRLaunchPgm: the step of the category LaunchPgm, holding the program and its command line in its
// dialog's object. Its run starts the program with an argument vector: the command line's words, with the
// processed file's path put in place of the placeholders <image> and <text> inside their words.
#pragma once

#include <string>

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

    // Starts the program on the file without waiting for it. Type 1 puts the file for <image>, type 2 for
    // <text>, type 4 the second file for <image> and, when it differs, the file for <text>. S_OK when it was
    // started or no program is set; E_INVALIDARG for an empty file with a second one; the start's failure.
    HRESULT Run(const std::string& file, const std::string& secondFile);

private:
    CQVRLaunchPgmDlg options_;
};

} // namespace draventh
