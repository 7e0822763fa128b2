// Event-log entries of error reports, under an event source per COM class, filtered by the eventLog element
// of casperon.config beside the program.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "com/guid.h"
#include "errors/messages.h"

namespace QVR {

// The entry type of an HRESULT, from its bits 31-30: success, information, error, warning.
WORD EventTypeOf(HRESULT hr);

// Writes the entry "<text> (0x<hr>)" with event id 0x42152022 under the class's source. S_FALSE when the code
// has no text or the entry is filtered out, else S_OK. The IID is not used.
HRESULT ReportErrorToEventLog(HRESULT hr, REFCLSID clsid, REFIID iid, std::span<const FormatArg> args);

// The same with the inserts as arguments (integers, narrow or wide texts): logs a code without setting error
// information.
template <class... Args>
HRESULT ReportErrorToEventLogV(HRESULT hr, REFCLSID clsid, REFIID iid, Args&&... args) {
    const auto inserts = FormatArgs(std::forward<Args>(args)...);
    return ReportErrorToEventLog(hr, clsid, iid, inserts);
}

// Whether the entry must stay out of the log. casperon.config is read at the first call of the module and
// kept; a missing or malformed file filters nothing.
bool IsEventLogSuppressed(HRESULT hr, std::string_view source);

// Registers (or removes) the event source of the class, with the module's resource file as message file.
void RegisterEventLogSource(bool install, REFCLSID clsid, DWORD categoryCount);

} // namespace QVR
