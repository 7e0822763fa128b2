// ReportStepResult: how a step of an execution went, as a text of the message table in the user-interface
// language, to the event log under the flow's event source and to the caller's reporting target: its
// callback, or else the event sink it named by its cookie.
#pragma once

#include <optional>
#include <string>

#include "XBSDKInternal.h"
#include "com/comptr.h"
#include "com/dispatch.h"

namespace draventh {

enum class FlowStep { Image, SendEmail, OverrdScanfileName, MoveToFolder, LaunchPgm };

// What an execution's worker reports to, in the worker's apartment.
struct CReportTarget {
    CComPtr<IVarnoXBFlowCallback> callback;
    CComPtr<IDispatch> sink; // when there is no callback, called with OnFlowEvent (DISPID 1)
    LONG cookie = 0;
};

// hr: the step's result (a failure when negative). detail: the new name, the target folder or the command.
// file: the current path of the processed file. Delivery results are ignored.
void ReportStepResult(HRESULT hr, FlowStep step, const std::optional<std::string>& detail,
                      const std::string& file, const CReportTarget& target);

} // namespace draventh
