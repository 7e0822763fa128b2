/*
 * Offers small system helpers: fixed answers about the system version and UAC, running a process,
 * event log reports and a check on path steps.
 */
#include "framework/system.h"

#include "com/bstr.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/process.h"

namespace QVR {

QvrOsVersion GetOSVersion() {
    return qvrOsVersion_Other;
}

BOOL IsUACEnabled() {
    return FALSE;
}

BOOL RunProcessAndWait(const std::vector<std::string>& argv) {
    if (argv.empty())
        return FALSE;
    try {
        // TRUE means only that this call raised no OsError; what it returns is not examined.
        tessaly::os::runAndWait(argv);
        return TRUE;
    } catch (const tessaly::os::OsError&) {
        return FALSE;
    }
}

int ReportEventLog(WORD type, DWORD eventId, std::string_view source,
                   const std::vector<std::string>& strings) {
    tessaly::os::reportEvent(source, type, 0, eventId, strings);
    return 0;
}

bool HasDigitLedStep(const OLECHAR* path) {
    if (!path)
        return false;
    const std::string text = tessaly::com::toUtf8(path);
    // A step starts at the beginning and after each slash, so "a/1b" gives true and "a1/b" false.
    bool stepStart = true;
    for (const char c : text) {
        if (c == '/') {
            stepStart = true;
            continue;
        }
        if (stepStart && c >= '0' && c <= '9')
            return true;
        stepStart = false;
    }
    return false;
}

} // namespace QVR
