/*
 * Turns an HRESULT into an event-log entry under the name of its COM class, and registers that
 * name as an event source. Both take the name from ClassSourceName, so entries match the
 * registered source only while the class's ProgID registration is the same at both times.
 */
#include "errors/event_log.h"

#include "error_chain.h"
#include "errors/registered_names.h"
#include "framework/locale.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/event_source.h"

namespace QVR {
namespace {

constexpr DWORD genericStringEvent = 0x42152022;

} // namespace

WORD EventTypeOf(HRESULT hr) {
    static constexpr WORD types[] = {EVENTLOG_SUCCESS, EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE,
                                     EVENTLOG_WARNING_TYPE};
    // The unsigned cast keeps the index in 0 to 3: 0x8215040b >> 30 is 2, the error type, while a
    // signed shift would give a negative index.
    return types[static_cast<std::uint32_t>(hr) >> 30];
}

HRESULT ReportErrorToEventLog(HRESULT hr, REFCLSID clsid, REFIID, std::span<const FormatArg> args) {
    const auto text = GetHResultMessage(hr, args);
    if (!text)
        return S_FALSE;
    const std::string source = ClassSourceName(clsid);
    if (IsEventLogSuppressed(hr, source))
        return S_FALSE;
    std::string entry = *text;
    // Trailing breaks would put the code on a line of its own; "Done\r\n" with 0x8215040b becomes
    // "Done (0x8215040b)".
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\r' || entry.back() == '\n'))
        entry.pop_back();
    entry += " (" + detail::hexCode(hr, detail::EntryForm::Report) + ")";
    tessaly::os::reportEvent(source, EventTypeOf(hr), 0, genericStringEvent, {entry});
    return S_OK;
}

void RegisterEventLogSource(bool install, REFCLSID clsid, DWORD categoryCount) {
    const std::string source = ClassSourceName(clsid);
    try {
        if (install)
            tessaly::os::registerEventSource(source, ModuleLocale().Resources().resourceModulePath(),
                                             categoryCount);
        else
            tessaly::os::unregisterEventSource(source);
    } catch (const tessaly::os::OsError&) {
        // registration without write access leaves the source unregistered; its entries are still written
    }
}

} // namespace QVR
