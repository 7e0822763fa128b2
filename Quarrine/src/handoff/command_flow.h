// CCommandFlow: the hand-off of a session that named a processing instruction. Its flow is the one whose id
// the instruction's f= token carries, else the flows collection's default flow.
#pragma once

#include "handoff/scan_hand_off.h"

namespace quarrine {

class CCommandFlow : public CScanHandOff {
public:
    CCommandFlow(CQuarrineApp& app, std::unique_ptr<tessaly::ftp::CCommandObj> command,
                 std::vector<std::string> files)
        : CScanHandOff(app, std::move(command), std::move(files)) {}

    // Every failure is reported to the clients of the FTP server objects here as well.
    HRESULT GetFlow(IVarnoXBFlow** flow) override;
};

} // namespace quarrine
