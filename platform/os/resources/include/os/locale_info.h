// Locale data by LANGID: the three-letter abbreviation, English name, POSIX locale, default code pages, ISO
// codes.
#pragma once

#include <optional>
#include <string_view>

#include "com/types.h"

inline constexpr WORD LANG_ARABIC = 0x01;
inline constexpr WORD LANG_HEBREW = 0x0D;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;

constexpr WORD PRIMARYLANGID(LANGID language) {
    return language & 0x3FF;
}
constexpr WORD SUBLANGID(LANGID language) {
    return language >> 10;
}
constexpr LANGID MAKELANGID(WORD primary, WORD sublanguage) {
    return static_cast<LANGID>(sublanguage << 10 | primary);
}
constexpr LANGID LANGIDFROMLCID(LCID locale) {
    return static_cast<LANGID>(locale & 0xFFFF);
}

namespace tessaly::os {

struct LocaleInfo {
    LANGID language;
    std::string_view abbreviation; // "ENU": the names of language resource modules
    std::string_view englishName;  // "English"
    std::string_view posixName;    // "en_US"
    UINT ansiCodePage;             // the default ANSI code page of the language (0 for none)
    UINT oemCodePage;              // the default OEM code page (1 for none)
    std::string_view iso639;       // "en"
    std::string_view iso3166;      // "US"
};

// The row of a LANGID (the language part of an LCID); nullopt for a language the table lacks.
std::optional<LocaleInfo> findLocale(LANGID language);

// The default ANSI code page of the locale; when that is 0, its OEM code page; an OEM code page of 1, or an
// unknown locale, gives 0.
UINT ansiCodePageOf(LCID locale);

// Arabic and Hebrew are written right to left.
constexpr bool isRightToLeft(LANGID language) {
    return PRIMARYLANGID(language) == LANG_ARABIC || PRIMARYLANGID(language) == LANG_HEBREW;
}

// The LANGID of a POSIX locale name ("de_DE.UTF-8@euro", "fr", "C"): the row of its language and territory,
// else the primary row of its language; "C" and "POSIX" are English (United States).
std::optional<LANGID> languageOfPosixLocale(std::string_view name);

} // namespace tessaly::os
