/*
 * Holds a fixed table that ties Windows language identifiers to POSIX names, code pages and ISO
 * codes, and searches it in both directions. Lookup by identifier is exact, while lookup by POSIX
 * name falls back to the default row of the language. That fallback takes the first row with the
 * same ISO 639 code, so the order of the rows is part of the behaviour: moving de_CH above de_DE
 * would change what a bare "de" means.
 */
#include "os/locale_info.h"

#include <algorithm>
#include <string>

namespace tessaly::os {
namespace {

// The first row of each primary language is its default.
constexpr LocaleInfo locales[] = {
    {0x0409, "ENU", "English", "en_US", 1252, 437, "en", "US"},
    {0x0809, "ENG", "English", "en_GB", 1252, 850, "en", "GB"},
    {0x0C09, "ENA", "English", "en_AU", 1252, 850, "en", "AU"},
    {0x1009, "ENC", "English", "en_CA", 1252, 850, "en", "CA"},
    {0x1809, "ENI", "English", "en_IE", 1252, 850, "en", "IE"},
    {0x0407, "DEU", "German", "de_DE", 1252, 850, "de", "DE"},
    {0x0807, "DES", "German", "de_CH", 1252, 850, "de", "CH"},
    {0x0C07, "DEA", "German", "de_AT", 1252, 850, "de", "AT"},
    {0x040C, "FRA", "French", "fr_FR", 1252, 850, "fr", "FR"},
    {0x080C, "FRB", "French", "fr_BE", 1252, 850, "fr", "BE"},
    {0x0C0C, "FRC", "French", "fr_CA", 1252, 850, "fr", "CA"},
    {0x100C, "FRS", "French", "fr_CH", 1252, 850, "fr", "CH"},
    {0x0C0A, "ESN", "Spanish", "es_ES", 1252, 850, "es", "ES"},
    {0x040A, "ESP", "Spanish", "es_ES", 1252, 850, "es", "ES"},
    {0x080A, "ESM", "Spanish", "es_MX", 1252, 850, "es", "MX"},
    {0x0410, "ITA", "Italian", "it_IT", 1252, 850, "it", "IT"},
    {0x0810, "ITS", "Italian", "it_CH", 1252, 850, "it", "CH"},
    {0x0413, "NLD", "Dutch", "nl_NL", 1252, 850, "nl", "NL"},
    {0x0813, "NLB", "Dutch", "nl_BE", 1252, 850, "nl", "BE"},
    {0x041D, "SVE", "Swedish", "sv_SE", 1252, 850, "sv", "SE"},
    {0x0406, "DAN", "Danish", "da_DK", 1252, 850, "da", "DK"},
    {0x0414, "NOR", "Norwegian (Bokmal)", "nb_NO", 1252, 850, "nb", "NO"},
    {0x040B, "FIN", "Finnish", "fi_FI", 1252, 850, "fi", "FI"},
    {0x0416, "PTB", "Portuguese", "pt_BR", 1252, 850, "pt", "BR"},
    {0x0816, "PTG", "Portuguese", "pt_PT", 1252, 850, "pt", "PT"},
    {0x0411, "JPN", "Japanese", "ja_JP", 932, 932, "ja", "JP"},
    {0x0412, "KOR", "Korean", "ko_KR", 949, 949, "ko", "KR"},
    {0x0804, "CHS", "Chinese (Simplified)", "zh_CN", 936, 936, "zh", "CN"},
    {0x0404, "CHT", "Chinese (Traditional)", "zh_TW", 950, 950, "zh", "TW"},
    {0x0C04, "ZHH", "Chinese (Traditional)", "zh_HK", 950, 950, "zh", "HK"},
    {0x0405, "CSY", "Czech", "cs_CZ", 1250, 852, "cs", "CZ"},
    {0x0415, "PLK", "Polish", "pl_PL", 1250, 852, "pl", "PL"},
    {0x040E, "HUN", "Hungarian", "hu_HU", 1250, 852, "hu", "HU"},
    {0x041B, "SKY", "Slovak", "sk_SK", 1250, 852, "sk", "SK"},
    {0x0424, "SLV", "Slovenian", "sl_SI", 1250, 852, "sl", "SI"},
    {0x041A, "HRV", "Croatian", "hr_HR", 1250, 852, "hr", "HR"},
    {0x0418, "ROM", "Romanian", "ro_RO", 1250, 852, "ro", "RO"},
    {0x0419, "RUS", "Russian", "ru_RU", 1251, 866, "ru", "RU"},
    {0x0422, "UKR", "Ukrainian", "uk_UA", 1251, 866, "uk", "UA"},
    {0x0402, "BGR", "Bulgarian", "bg_BG", 1251, 866, "bg", "BG"},
    {0x0408, "ELL", "Greek", "el_GR", 1253, 737, "el", "GR"},
    {0x041F, "TRK", "Turkish", "tr_TR", 1254, 857, "tr", "TR"},
    {0x040D, "HEB", "Hebrew", "he_IL", 1255, 862, "he", "IL"},
    {0x0401, "ARA", "Arabic", "ar_SA", 1256, 720, "ar", "SA"},
    {0x0C01, "ARE", "Arabic", "ar_EG", 1256, 720, "ar", "EG"},
    {0x0425, "ETI", "Estonian", "et_EE", 1257, 775, "et", "EE"},
    {0x0426, "LVI", "Latvian", "lv_LV", 1257, 775, "lv", "LV"},
    {0x0427, "LTH", "Lithuanian", "lt_LT", 1257, 775, "lt", "LT"},
    {0x042A, "VIT", "Vietnamese", "vi_VN", 1258, 1258, "vi", "VN"},
    {0x041E, "THA", "Thai", "th_TH", 874, 874, "th", "TH"},
    {0x0439, "HIN", "Hindi", "hi_IN", 0, 1, "hi", "IN"},
};

} // namespace

// Needs an exact match: 0x1407 has no row and gives nothing, although German has others. The row
// is handed out as a copy.
std::optional<LocaleInfo> findLocale(LANGID language) {
    const auto found = std::ranges::find(locales, language, &LocaleInfo::language);
    if (found == std::end(locales))
        return std::nullopt;
    return *found;
}

// A result of 0 stands both for an unknown locale and for one without an ANSI code page.
// LANGIDFROMLCID keeps the low 16 bits, so an LCID with sort bits such as 0x00010407 is looked up
// as 0x0407 and gives 1252.
UINT ansiCodePageOf(LCID locale) {
    const auto row = findLocale(LANGIDFROMLCID(locale));
    if (!row)
        return 0;
    if (row->ansiCodePage != 0)
        return row->ansiCodePage;
    // Reached when the ANSI page is 0, as for Hindi. Its OEM entry of 1 is no usable page number
    // either, so the caller gets 0.
    return row->oemCodePage == 1 ? 0 : row->oemCodePage;
}

std::optional<LANGID> languageOfPosixLocale(std::string_view name) {
    // Drops encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE", and "C.UTF-8" becomes "C",
    // which the next test catches. With neither mark present, find_first_of returns npos and the
    // name stays whole.
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX")
        return 0x0409;
    const std::string_view language = name.substr(0, name.find('_'));
    // Catches an empty name and one like "_DE", which has a territory but no language.
    if (language.empty())
        return std::nullopt;
    const LocaleInfo* primary = nullptr;
    // One pass serves both searches. For "en_GB" the en_US row is noted as primary first, then the
    // exact row returns 0x0809. For "de_LU" no name matches, and the noted de_DE row gives 0x0407.
    // The comparison is case-sensitive.
    for (const auto& row : locales) {
        if (row.posixName == name)
            return row.language;
        if (!primary && row.iso639 == language)
            primary = &row;
    }
    if (!primary)
        return std::nullopt;
    return primary->language;
}

} // namespace tessaly::os
