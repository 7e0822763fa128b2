// CCommandLgcy: the hand-off of a session of an older profile, which changed to an existing directory named
// after the profile. Its flow is that of the first profile whose scandir is the directory, without regard
// to case: among the copier's profiles, then among the PC's own.
#pragma once

#include "handoff/scan_hand_off.h"

namespace quarrine {

class CCommandLgcy : public CScanHandOff {
public:
    CCommandLgcy(CQuarrineApp& app, std::unique_ptr<tessaly::ftp::CCommandObj> command,
                 std::vector<std::string> files)
        : CScanHandOff(app, std::move(command), std::move(files)) {}

    // Failures are logged only.
    HRESULT GetFlow(IVarnoXBFlow** flow) override;
    // The flow id of the first profile whose scandir (without a leading "/") is the instruction; null when
    // none is or the walk fails.
    CComBSTR GetFlowIDFromProfsColl(IVarnoXBProfiles* profiles);
};

} // namespace quarrine
