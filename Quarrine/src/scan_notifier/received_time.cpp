/*
 * Writes a time as fixed 19-character text, parses such text back strictly, and turns a time into
 * seconds for comparison or into the user's own date style. The tm fields follow the C convention
 * of years since 1900 and months from 0. Calendar arithmetic goes through timegm, which takes the
 * fields as UTC, so the time zone and daylight saving do not shift it.
 */
#include "scan_notifier/received_time.h"

#include "os/clock.h"
#include "os/locale_dates.h"
#include "os/locale_environment.h"
#include "os/locale_info.h"

namespace quarrine {

namespace {

// The number of the digits at [at, at + count); -1 when one is no digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    // Reads without a bounds check: the text must reach at + count.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The number in decimal with leading zeros to the width.
std::string Padded(int value, std::size_t width) {
    const std::string digits = std::to_string(value);
    // A number wider than the width is kept whole; 7 with width 2 gives "07".
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

} // namespace

std::string FormatReceivedTime(const std::tm& time) {
    return Padded(time.tm_year + 1900, 4) + "-" + Padded(time.tm_mon + 1, 2) + "-" + Padded(time.tm_mday, 2) +
           "T" + Padded(time.tm_hour, 2) + ":" + Padded(time.tm_min, 2) + ":" + Padded(time.tm_sec, 2);
}

std::optional<std::tm> ParseReceivedTime(std::string_view text) {
    // The length is tested first, because the separator tests and the digit reads index the text
    // directly.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    std::tm time{};
    // A failed read gives -1, which turns into -1901 here and -2 for the month, so the sign tests
    // below catch it. They also refuse years before 1900.
    time.tm_year = Digits(text, 0, 4) - 1900;
    time.tm_mon = Digits(text, 5, 2) - 1;
    time.tm_mday = Digits(text, 8, 2);
    time.tm_hour = Digits(text, 11, 2);
    time.tm_min = Digits(text, 14, 2);
    time.tm_sec = Digits(text, 17, 2);
    // A field out of its range comes back changed from the calendar.
    std::tm normal = time;
    // timegm normalizes its argument: 2026-02-30 becomes 2026-03-02, no longer matches the parsed
    // fields and is refused.
    const std::time_t seconds = timegm(&normal);
    if (time.tm_year < 0 || time.tm_mon < 0 || time.tm_mday < 1 || time.tm_hour < 0 || time.tm_min < 0 ||
        time.tm_sec < 0 || !gmtime_r(&seconds, &normal) || normal.tm_year != time.tm_year ||
        normal.tm_mon != time.tm_mon || normal.tm_mday != time.tm_mday || normal.tm_hour != time.tm_hour ||
        normal.tm_min != time.tm_min || normal.tm_sec != time.tm_sec)
        return std::nullopt;
    // The text holds neither weekday nor day of the year; both come from the normalized copy.
    time.tm_wday = normal.tm_wday;
    time.tm_yday = normal.tm_yday;
    time.tm_isdst = -1;
    return time;
}

long long ClockSeconds(const std::tm& time) {
    // timegm may rewrite its argument, so it gets a copy.
    std::tm copy = time;
    return static_cast<long long>(timegm(&copy));
}

std::string DisplayReceivedTime(const std::tm& time) {
    const tessaly::os::DateLanguage language =
        tessaly::os::dateLanguageOf(LANGIDFROMLCID(tessaly::os::userDefaultLCID()));
    return tessaly::os::formatShortDate(time, language) + " " + tessaly::os::formatTimeOfDay(time, language);
}

std::tm LocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm local{};
    // SYSTEMTIME holds the full year and counts months from 1, unlike tm.
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    local.tm_wday = now.wDayOfWeek;
    local.tm_isdst = -1;
    return local;
}

} // namespace quarrine
