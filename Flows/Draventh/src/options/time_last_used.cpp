/*
 * Turns a time into local date text and back. The parser finds the five separators first and then
 * reads a number after each, so digits need no fixed width.
 */
#include "options/time_last_used.h"

#include "os/locale_dates.h"

namespace draventh {
namespace {

// The decimal number at the start of the text, 0 when it has none.
int LeadingNumber(std::string_view text) {
    // Digits stop counting once the number reaches 100000000, so it is at most 999999999 and fits
    // an int, also after the caller's subtractions.
    long long number = 0;
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 100000000; ++i)
        number = number * 10 + (text[i] - '0');
    return static_cast<int>(negative ? -number : number);
}

} // namespace

std::string FormatTimeLastUsed(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return tessaly::os::formatDate("%m/%d/%Y %H:%M:%S", local);
}

std::optional<std::time_t> ParseTimeLastUsed(std::string_view text) {
    const auto firstSlash = text.find('/');
    const auto secondSlash =
        firstSlash == std::string_view::npos ? firstSlash : text.find('/', firstSlash + 1);
    const auto blank = text.find(' ');
    const auto firstColon = text.find(':');
    const auto secondColon =
        firstColon == std::string_view::npos ? firstColon : text.find(':', firstColon + 1);
    for (const auto at : {firstSlash, secondSlash, blank, firstColon, secondColon})
        if (at == std::string_view::npos)
            return std::nullopt;
    std::tm local{};
    // std::tm counts months from 0 and years from 1900: 03/05/2024 gives tm_mon 2, tm_mday 5 and
    // tm_year 124.
    local.tm_mon = LeadingNumber(text) - 1;
    local.tm_mday = LeadingNumber(text.substr(firstSlash + 1));
    local.tm_year = LeadingNumber(text.substr(secondSlash + 1)) - 1900;
    local.tm_hour = LeadingNumber(text.substr(blank + 1));
    local.tm_min = LeadingNumber(text.substr(firstColon + 1));
    local.tm_sec = LeadingNumber(text.substr(secondColon + 1));
    // With -1 mktime works out whether daylight saving applies; 0 would shift summer times by the
    // daylight saving offset.
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1))
        return std::nullopt;
    return time;
}

} // namespace draventh
