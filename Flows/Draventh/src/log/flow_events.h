// The event-log entries of the flow's steps, under the event source of the flow class.
#pragma once

#include <string>
#include <vector>

#include "com/types.h"

namespace draventh {

inline constexpr char kFlowEventSource[] = "XBSDK.VarnoFlowLgcy.1";

// One entry of category 0 with the message id as its event id and the strings as its inserts.
void WriteFlowEvent(WORD type, DWORD eventId, const std::vector<std::string>& strings = {});

} // namespace draventh
