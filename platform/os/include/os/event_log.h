// The event log: entries go to syslog under the event source as identifier, or, when the environment
// variable TESSALY_EVENTLOG names a file, to that file as one JSON object per line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

namespace tessaly::os {

// Writes one entry. A JSON line carries "source", "type", "category", "eventId", "strings" and "time"
// (UTC, ISO 8601 with milliseconds). Failures to write are not reported: logging never stops the caller.
void reportEvent(std::string_view source, WORD type, WORD category, DWORD eventId,
                 const std::vector<std::string>& strings);

} // namespace tessaly::os
