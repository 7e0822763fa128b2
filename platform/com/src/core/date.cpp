/*
 * Converts DATE, a double counting days with the time of day in its fraction, to and from
 * SYSTEMTIME, time_t and text. The conversions meet in SystemTimeToVariantTime and
 * VariantTimeToSystemTime, which go through a day number counted from 1970-01-01. Parsing collects
 * the fields and leaves the calendar check to SystemTimeToVariantTime. The Var functions at the
 * end wrap the text conversions with HRESULTs and ignore the locale and flags.
 */
#include "com/date.h"

#include <cmath>

#include "number.h"

namespace {

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long daysFromCivil(long y, unsigned m, unsigned d) {
    // The year is made to start in March, so the leap day comes last and does not shift the other
    // months.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are lowered first to round down: -1
    // becomes -400 / 400 = -1.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days; 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before dividing by 365. Day 1460 is the leap day that ends year
    // 3: (1460 - 1) / 365 = 3, where a plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year, undoing the shift in daysFromCivil.
    y += m <= 2;
}

// Day 0 of DATE, 1899-12-30, counted from 1970-01-01.
constexpr long dateEpoch = -25569;
// DATE covers 100-01-01 to 9999-12-31.
constexpr double minDate = -657434.0;
// Exclusive bound, so that times during 9999-12-31 (day 2958465) are still accepted.
constexpr double maxDate = 2958466.0;

// The month must be 1..12, as it indexes the table. 1900 gives 28 days for February and 2000 gives
// 29.
unsigned daysInMonth(long y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

} // namespace

// The month is tested before daysInMonth uses it, so the order of the conditions matters.
// wDayOfWeek and wMilliseconds are not read, and *date is left alone on failure.
INT SystemTimeToVariantTime(const SYSTEMTIME* t, DATE* date) {
    if (!t || !date || t->wYear < 100 || t->wYear > 9999 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > daysInMonth(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59)
        return FALSE;
    const long days = daysFromCivil(t->wYear, t->wMonth, t->wDay) - dateEpoch;
    const double fraction = (t->wHour * 3600.0 + t->wMinute * 60.0 + t->wSecond) / 86400.0;
    // Before day 0 the fraction still counts forward within the day: -1.25 is 1899-12-29 06:00.
    *date = days >= 0 ? days + fraction : days - fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* t) {
    if (!t || !std::isfinite(date) || date < minDate || date >= maxDate)
        return FALSE;
    // Truncation toward zero matches the way dates before day 0 are stored: -1.25 splits into day
    // -1 and 0.25, which is 21600 seconds or 06:00.
    long days = static_cast<long>(std::trunc(date));
    // Rounded, not cut, because a fraction stored slightly low would otherwise lose a second.
    long seconds = std::lround(std::fabs(date - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += date >= 0 ? 1 : -1;
    }
    long y;
    unsigned m, d;
    civilFromDays(days + dateEpoch, y, m, d);
    t->wYear = static_cast<WORD>(y);
    t->wMonth = static_cast<WORD>(m);
    t->wDay = static_cast<WORD>(d);
    // Adding 11 supplies Thursday's 4 plus a week, which keeps negative remainders positive: day
    // -1 gives 10 % 7 = 3, a Wednesday.
    t->wDayOfWeek = static_cast<WORD>(((days + dateEpoch) % 7 + 11) % 7); // 1970-01-01 was a Thursday
    t->wHour = static_cast<WORD>(seconds / 3600);
    t->wMinute = static_cast<WORD>(seconds / 60 % 60);
    t->wSecond = static_cast<WORD>(seconds % 60);
    t->wMilliseconds = 0;
    return TRUE;
}

namespace tessaly::com {

DATE dateFromTime(std::time_t time) {
    std::tm tm{};
    localtime_r(&time, &tm);
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    // A leap second reads as 60, which SystemTimeToVariantTime would refuse.
    st.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

DATE localNow() {
    return dateFromTime(std::time(nullptr));
}

std::optional<std::time_t> timeFromDate(DATE date) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // Lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime returns -1 on failure but also for the second before the epoch, which falls in 1969
    // or 1970 depending on the time zone.
    if (t == std::time_t(-1) && !(st.wYear == 1969 || st.wYear == 1970))
        return std::nullopt;
    return t;
}

// An empty result means the date is out of range; VarBstrFromDate relies on that.
std::string formatDate(DATE date) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st))
        return {};
    std::string text = detail::format("%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
    // Midnight is written without a time: 2.0 gives "1900-01-01" and 2.5 gives "1900-01-01
    // 12:00:00".
    if (st.wHour || st.wMinute || st.wSecond)
        text += detail::format(" %02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
    return text;
}

namespace {

// Reads an unsigned number of 1..maxDigits digits at text[i].
std::optional<unsigned> readNumber(std::string_view text, std::size_t& i, std::size_t maxDigits) {
    // On return i stands after the last digit taken; further digits are left for the caller to
    // trip over. The digit limit also keeps value from overflowing.
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < maxDigits && text[i] >= '0' && text[i] <= '9')
        value = value * 10 + unsigned(text[i++] - '0');
    if (i == start)
        return std::nullopt;
    return value;
}

// Accepts h:mm with optional seconds and an optional AM or PM at the very end. st is written once
// the whole time has passed its checks.
bool readTime(std::string_view text, std::size_t& i, SYSTEMTIME& st) {
    auto h = readNumber(text, i, 2);
    if (!h || i >= text.size() || text[i] != ':')
        return false;
    ++i;
    auto m = readNumber(text, i, 2);
    if (!m)
        return false;
    unsigned s = 0;
    if (i < text.size() && text[i] == ':') {
        ++i;
        auto sec = readNumber(text, i, 2);
        if (!sec)
            return false;
        s = *sec;
    }
    unsigned hour = *h;
    std::size_t j = i;
    while (j < text.size() && text[j] == ' ')
        ++j;
    if (j + 2 == text.size() && (text[j + 1] == 'M' || text[j + 1] == 'm')) {
        const char ap = text[j];
        if (hour < 1 || hour > 12)
            return false;
        // 12:05 AM becomes hour 0, 12:05 PM stays 12 and 1:05 PM becomes 13.
        if (ap == 'A' || ap == 'a')
            hour = hour == 12 ? 0 : hour;
        else if (ap == 'P' || ap == 'p')
            hour = hour == 12 ? 12 : hour + 12;
        else
            return false;
        i = text.size();
    }
    if (hour > 23 || *m > 59 || s > 59)
        return false;
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(*m);
    st.wSecond = static_cast<WORD>(s);
    return true;
}

} // namespace

std::optional<DATE> parseDate(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    SYSTEMTIME st;
    std::size_t i = 0;
    // The first character that is not a digit picks the format: '-' for year first, '/' for month
    // first, ':' for a time alone. Empty text and bare digits have none and are refused.
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == std::string_view::npos)
        return std::nullopt;
    bool haveDate = true;
    if (text[digits] == '-') {
        auto y = readNumber(text, i, 4);
        if (!y || i != 4 || text[i++] != '-')
            return std::nullopt;
        auto m = readNumber(text, i, 2);
        if (!m || i >= text.size() || text[i++] != '-')
            return std::nullopt;
        auto d = readNumber(text, i, 2);
        if (!d)
            return std::nullopt;
        st.wYear = static_cast<WORD>(*y);
        st.wMonth = static_cast<WORD>(*m);
        st.wDay = static_cast<WORD>(*d);
    } else if (text[digits] == '/') {
        auto m = readNumber(text, i, 2);
        // No bounds check is needed, since the slash found above lies at or after i.
        if (!m || text[i++] != '/')
            return std::nullopt;
        auto d = readNumber(text, i, 2);
        if (!d || i >= text.size() || text[i++] != '/')
            return std::nullopt;
        const std::size_t yearStart = i;
        auto y = readNumber(text, i, 4);
        // Two-digit years are refused, so there is no century to guess.
        if (!y || i - yearStart != 4)
            return std::nullopt;
        st.wYear = static_cast<WORD>(*y);
        st.wMonth = static_cast<WORD>(*m);
        st.wDay = static_cast<WORD>(*d);
    } else if (text[digits] == ':') {
        // A time alone sits on day 0, so "18:00" gives 0.75. i is still 0 and readTime starts at
        // the hour.
        haveDate = false;
        st.wYear = 1899;
        st.wMonth = 12;
        st.wDay = 30;
    } else {
        return std::nullopt;
    }
    if (haveDate && i < text.size()) {
        if (text[i] != ' ' && text[i] != 'T')
            return std::nullopt;
        while (i < text.size() && (text[i] == ' ' || text[i] == 'T'))
            ++i;
    }
    if (i < text.size() && !readTime(text, i, st))
        return std::nullopt;
    if (i != text.size())
        return std::nullopt;
    DATE date;
    // Impossible dates such as 2023-02-30 get this far and are refused here.
    if (!SystemTimeToVariantTime(&st, &date))
        return std::nullopt;
    return date;
}

} // namespace tessaly::com

HRESULT VarDateFromStr(const OLECHAR* text, LCID, ULONG, DATE* out) {
    if (!text || !out)
        return E_INVALIDARG;
    const auto date = tessaly::com::parseDate(tessaly::com::toUtf8(text));
    if (!date)
        return DISP_E_TYPEMISMATCH;
    *out = *date;
    return S_OK;
}

// On success the caller owns the new BSTR.
HRESULT VarBstrFromDate(DATE value, LCID, ULONG, BSTR* out) {
    if (!out)
        return E_INVALIDARG;
    const std::string text = tessaly::com::formatDate(value);
    if (text.empty())
        return DISP_E_OVERFLOW;
    *out = tessaly::com::allocBstr(std::string_view(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}
