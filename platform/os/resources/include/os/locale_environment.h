// The locale of the process and its threads: the UI language and the default locales from the environment,
// the thread's LCID, and the C runtime locale of a language.
#pragma once

#include <string>

#include "com/types.h"

namespace tessaly::os {

// The user's UI language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG, that names a language
// of the locale table; English (United States) when none does.
LANGID userDefaultUILanguage();
// The user's and the system's default locale: LC_ALL, then LC_TIME (user) or LC_CTYPE (system), then LANG.
LCID userDefaultLCID();
LCID systemDefaultLCID();

struct LocaleCodes {
    std::string country;  // ISO 3166, "US"
    std::string language; // ISO 639, "en"
};
LocaleCodes systemLocaleCodes();

// The calling thread's locale: the user default until the thread sets another. LOCALE_USER_DEFAULT and
// LOCALE_SYSTEM_DEFAULT stand for those locales.
LCID threadLocale();
void setThreadLocale(LCID locale);

// Sets the C runtime locale of the process to the language (its POSIX locale in UTF-8) for every category but
// LC_NUMERIC, which stays "C" so that numbers are always written and read with a point. False, and nothing
// changed, when the language is unknown or its locale is not installed.
bool setCrtLocale(LANGID language);

} // namespace tessaly::os
