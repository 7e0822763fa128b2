/*
 * Sends the flow steps' event-log entries through one call with a fixed source.
 */
#include "log/flow_events.h"

#include "framework/system.h"

namespace draventh {

void WriteFlowEvent(WORD type, DWORD eventId, const std::vector<std::string>& strings) {
    QVR::ReportEventLog(type, eventId, kFlowEventSource, strings);
}

} // namespace draventh
