// The time a file was received as the scan file record keeps it: local time to the second in ISO 8601
// ("2026-12-20T19:05:09"), read back exactly; and the same time as the user reads it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quarrine {

std::string FormatReceivedTime(const std::tm& time);
// A text of exactly that form with a valid date and time; nullopt for any other.
std::optional<std::tm> ParseReceivedTime(std::string_view text);
// The seconds of the local clock: their difference is the difference of two clock readings, to the second.
long long ClockSeconds(const std::tm& time);
// The user's short date, one space, the user's time of day.
std::string DisplayReceivedTime(const std::tm& time);
// The local time now.
std::tm LocalNow();

} // namespace quarrine
