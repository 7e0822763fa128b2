// Running programs, writing event-log entries, and what the callers ask of the operating system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/types.h"

namespace QVR {

// The version codes callers tell systems apart by.
enum QvrOsVersion : int {
    qvrOsVersion_Unknown = 0,
    qvrOsVersion_Win95 = 1,
    qvrOsVersion_Win98 = 2,
    qvrOsVersion_WinMe = 3,
    qvrOsVersion_NT4 = 4,
    qvrOsVersion_Win2000 = 5,
    qvrOsVersion_NT52 = 6,
    qvrOsVersion_WinXP = 7,
    qvrOsVersion_Vista = 8,
    qvrOsVersion_Win7 = 9,
    qvrOsVersion_Win8 = 10,
    qvrOsVersion_Win10 = 11,
    qvrOsVersion_Other = 12,
};

// This system is none of the listed ones; callers take the paths of the newest.
QvrOsVersion GetOSVersion();
// There is no elevation prompt to go through here.
BOOL IsUACEnabled();

// Starts the program (argv[0], looked up in PATH when it holds no "/") and waits for its end; TRUE when it
// started. The exit code is not looked at.
BOOL RunProcessAndWait(const std::vector<std::string>& argv);

// Writes one event-log entry under the source with the strings; always 0.
int ReportEventLog(WORD type, DWORD eventId, std::string_view source,
                   const std::vector<std::string>& strings);

// Whether a step of the path (split at "/", empty steps skipped) begins with a decimal digit; false for null.
bool HasDigitLedStep(const OLECHAR* path);

} // namespace QVR
