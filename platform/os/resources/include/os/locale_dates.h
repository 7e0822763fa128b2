// Dates in a named language, formatted per call without touching the process locale. The month and day names
// are carried here, so they do not depend on the locales installed.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "com/types.h"

namespace tessaly::os {

enum class DateLanguage { English, German, Spanish, French, Italian, Japanese, Dutch, Swedish };

// "english", "german", "spanish", "french", "italian", "japanese", "dutch", "swedish" (any letter case).
std::optional<DateLanguage> dateLanguageNamed(std::string_view name);
// The date language of a LANGID's primary language; English for a language without names here.
DateLanguage dateLanguageOf(LANGID language);

// strftime with the month and day names (%a, %A, %b, %h, %B) of the language, in UTF-8; every other
// conversion as the C locale writes it. English gives exactly the C locale's text, as the FTP listing needs.
std::string formatDate(std::string_view format, const std::tm& time,
                       DateLanguage language = DateLanguage::English);

// The language's short date ("2/26/2016", "26.02.2016") and time of day ("3:45:12 PM", "15:45:12").
std::string formatShortDate(const std::tm& time, DateLanguage language);
std::string formatTimeOfDay(const std::tm& time, DateLanguage language);

} // namespace tessaly::os
