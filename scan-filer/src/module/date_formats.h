// The date formats the settings page offers, in the order it lists them.
#pragma once

#include <array>
#include <string_view>

namespace zephrani {

inline constexpr std::array<std::string_view, 23> kDateFormats = {
    "%m-%d-%Y", "%m-%d-%y", "%Y-%m-%d", "%Y-%d-%m", "%y-%m-%d",    "%y-%d-%m",    "%d-%m-%Y",   "%d-%m-%y",
    "%b-%d-%Y", "%b-%d-%y", "%d-%b-%y", "%B-%d-%Y", "%B-%d-%y",    "%d-%B-%y",    "%Y-%b-%d",   "%y-%b-%d",
    "%y-%d-%b", "%Y-%B-%d", "%y-%B-%d", "%y-%d-%B", "%a-%b-%d-%Y", "%a-%b-%d-%y", "%a-%d-%b-%y"};

} // namespace zephrani
