// DATE values against broken-down local time, and their one locale-independent text form.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "com/variant.h"

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;     // 1..12
    WORD wDayOfWeek = 0; // 0 = Sunday
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

// TRUE on success; years 100..9999.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

namespace tessaly::com {

// The current local time as a DATE.
DATE localNow();
// A DATE of local time against seconds since the epoch, through the time zone of the process.
DATE dateFromTime(std::time_t t);
std::optional<std::time_t> timeFromDate(DATE date);

// "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" for a date without a time of day.
std::string formatDate(DATE date);
// Reads the form formatDate writes, "YYYY-MM-DDTHH:MM:SS", and "M/D/YYYY[ H:MM[:SS][ AM|PM]]".
std::optional<DATE> parseDate(std::string_view text);

} // namespace tessaly::com
