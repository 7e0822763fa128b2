// The base of generated names: the custom prefix, or the local time in the chosen date format.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "os/locale_dates.h"

namespace zephrani {

// The longest path, base, prefix or format the component takes, in bytes of its ANSI form.
inline constexpr std::size_t kMaxText = 259;

struct NamingSettings {
    bool useDate = false;
    std::string dateFormat;
    std::string prefix;
};

// The prefix, or the time formatted with the date format, month and day names in the language. Throws
// ComError(E_INVALIDARG) when the base would be longer than kMaxText.
std::string NameBase(const NamingSettings& settings, tessaly::os::DateLanguage language, const std::tm& time);

// The local time now.
std::tm LocalTimeNow();

} // namespace zephrani
