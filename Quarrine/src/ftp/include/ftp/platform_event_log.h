// The engine's event-log entries written to the system's event log.
#pragma once

#include "ftp/event_log.h"

namespace tessaly::ftp {

class PlatformEventLog : public IEventLog {
public:
    void ReportEventLog(int type, int id, std::string_view source, std::string_view text) override;
};

} // namespace tessaly::ftp
