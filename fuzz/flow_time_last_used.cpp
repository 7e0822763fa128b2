// Fuzz target: the time of a flow's last use as its saved options carry it (a data file a user was sent
// holds them), any bytes as the option's text. A text without its five separators is refused; a time read
// within the years of four digits is one that formats back into a text that reads as the same local time
// (a field's number is read to nine digits at most).
#include <string>
#include <string_view>

#include "options/time_last_used.h"
#include "support/target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto time = draventh::ParseTimeLastUsed(text);
    if (!time)
        return 0;
    const auto firstSlash = text.find('/');
    const auto firstColon = text.find(':');
    FUZZ_CHECK(firstSlash != std::string_view::npos &&
                   text.find('/', firstSlash + 1) != std::string_view::npos &&
                   text.find(' ') != std::string_view::npos && firstColon != std::string_view::npos &&
                   text.find(':', firstColon + 1) != std::string_view::npos,
               "a time read from a text without its separators");
    const std::string formatted = draventh::FormatTimeLastUsed(*time);
    if (formatted.size() != std::string_view("03/05/2024 09:07:02").size())
        return 0;
    const auto again = draventh::ParseTimeLastUsed(formatted);
    FUZZ_CHECK(again && draventh::FormatTimeLastUsed(*again) == formatted,
               "a time whose text does not read back as the same local time");
    return 0;
}
