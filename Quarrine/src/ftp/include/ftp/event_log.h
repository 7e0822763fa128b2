// Where the engine writes event-log entries. The platform's event log implements it; tests and the
// standalone runner give their own.
#pragma once

#include <string_view>

namespace tessaly::ftp {

class IEventLog {
public:
    virtual ~IEventLog() = default;
    // type 1 is an error entry; id and source as the event log knows them.
    virtual void ReportEventLog(int type, int id, std::string_view source, std::string_view text) = 0;
};

inline constexpr const char* kEventSource = "XBSDK.Quarrine.1";

} // namespace tessaly::ftp
