// The time of a flow's last use as the option _FlowTimeLastUsed carries it: local time as
// "%m/%d/%Y %H:%M:%S".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace draventh {

std::string FormatTimeLastUsed(std::time_t time);
// The text cut at the first "/", the second "/", the first blank, the first ":" and the second ":" into
// month, day, year, hour, minute and second, each the decimal number at its start (0 without one), taken as
// local time with daylight saving unknown. Nothing when a separator is missing or the time does not exist.
std::optional<std::time_t> ParseTimeLastUsed(std::string_view text);

} // namespace draventh
