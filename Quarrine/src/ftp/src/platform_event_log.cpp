/*
 * Forwards events to the platform event log, passing the text as a one-element list.
 */
#include "ftp/platform_event_log.h"

#include <string>

#include "framework/system.h"

namespace tessaly::ftp {

void PlatformEventLog::ReportEventLog(int type, int id, std::string_view source, std::string_view text) {
    QVR::ReportEventLog(static_cast<WORD>(type), static_cast<DWORD>(id), source, {std::string(text)});
}

} // namespace tessaly::ftp
