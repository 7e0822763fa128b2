/*
 * Records a report in the thread's error information and passes it to the event log, answering
 * E_UNEXPECTED instead of the code when no text is found.
 */
#include "errors/report.h"

#include "errors/event_log.h"

namespace QVR {

HRESULT ReportErrorV(HRESULT hr, REFCLSID clsid, REFIID iid, std::span<const FormatArg> args,
                     const FailedCall* after) {
    const auto text = ReportMessage(hr, args);
    HRESULT result = E_UNEXPECTED;
    if (text && !text->empty()) {
        result = hr;
        BuildErrorInfosXml(hr, *text, clsid, iid, {}, 0, {}, after);
    }
    ReportErrorToEventLog(hr, clsid, iid, args);
    return result;
}

} // namespace QVR
