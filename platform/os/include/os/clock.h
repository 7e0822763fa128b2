// The tick count (milliseconds since boot, wrapping after 49.7 days) and the local time.
#pragma once

#include "com/date.h"
#include "com/types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The current local time, through the time zone of the process.
void GetLocalTime(SYSTEMTIME* time);
