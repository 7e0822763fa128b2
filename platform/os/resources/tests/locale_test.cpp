/*
 * Checks the locale services: the table of languages, the choice of a language from POSIX locale
 * names and environment variables, the locale of a thread and of the C runtime, and dates written
 * in several languages. Environment lookups run in a child process, so each case starts from a
 * known set of variables. Tests that change the thread's or the process's locale put it back at
 * their end, because the tests after them share it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "os/locale_dates.h"
#include "os/locale_environment.h"
#include "os/locale_info.h"
#include "testsupport/process.h"

namespace tessaly::os {
namespace {

TEST(LocaleInfo, Rows) {
    const struct {
        LANGID language;
        std::string_view abbreviation, englishName, posixName;
        UINT ansi, oem;
        std::string_view iso639, iso3166;
    } rows[] = {
        {0x0409, "ENU", "English", "en_US", 1252, 437, "en", "US"},
        {0x0407, "DEU", "German", "de_DE", 1252, 850, "de", "DE"},
        {0x040C, "FRA", "French", "fr_FR", 1252, 850, "fr", "FR"},
        {0x0C0C, "FRC", "French", "fr_CA", 1252, 850, "fr", "CA"},
        {0x0411, "JPN", "Japanese", "ja_JP", 932, 932, "ja", "JP"},
        {0x0413, "NLD", "Dutch", "nl_NL", 1252, 850, "nl", "NL"},
        {0x041D, "SVE", "Swedish", "sv_SE", 1252, 850, "sv", "SE"},
        {0x0410, "ITA", "Italian", "it_IT", 1252, 850, "it", "IT"},
        {0x0C0A, "ESN", "Spanish", "es_ES", 1252, 850, "es", "ES"},
        {0x0804, "CHS", "Chinese (Simplified)", "zh_CN", 936, 936, "zh", "CN"},
        {0x040D, "HEB", "Hebrew", "he_IL", 1255, 862, "he", "IL"},
        {0x0401, "ARA", "Arabic", "ar_SA", 1256, 720, "ar", "SA"},
    };
    for (const auto& r : rows) {
        const auto row = findLocale(r.language);
        // Stops the test here, since the lines below dereference the row.
        ASSERT_TRUE(row) << r.language;
        EXPECT_EQ(row->abbreviation, r.abbreviation);
        EXPECT_EQ(row->englishName, r.englishName);
        EXPECT_EQ(row->posixName, r.posixName);
        EXPECT_EQ(ansiCodePageOf(r.language), r.ansi);
        EXPECT_EQ(row->oemCodePage, r.oem);
        EXPECT_EQ(row->iso639, r.iso639);
        EXPECT_EQ(row->iso3166, r.iso3166);
        EXPECT_EQ(isRightToLeft(r.language), r.language == 0x040D || r.language == 0x0401);
    }
    // 0x0001 is Arabic without a sublanguage, so it matches no row although 0x0401 does.
    EXPECT_FALSE(findLocale(0x0001));
    EXPECT_EQ(ansiCodePageOf(0x0001), 0u);
    EXPECT_EQ(ansiCodePageOf(0x0439), 0u); // no ANSI code page, and OEM 1 counts as none
    // 0x0C01 shares its low ten bits, the primary language, with 0x0401 and differs only in the
    // sublanguage.
    EXPECT_TRUE(isRightToLeft(0x0C01));
}

TEST(LocaleInfo, PosixLocaleNames) {
    // The codeset and the modifier after the name do not count. An unlisted country falls back to
    // the language, so "fr_LU" gives 0x040C, the same as "fr". "C" and "POSIX" stand for US
    // English, while an unknown language or an empty name gives no value.
    const struct {
        std::string_view name;
        std::optional<LANGID> language;
    } cases[] = {
        {"de_DE.UTF-8", 0x0407}, {"fr_CA.utf8@euro", 0x0C0C}, {"fr", 0x040C},      {"fr_LU", 0x040C},
        {"C", 0x0409},           {"POSIX", 0x0409},           {"C.UTF-8", 0x0409}, {"xx_YY", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(languageOfPosixLocale(c.name), c.language) << c.name;
}

// The environment is read by a child with only the variables each case sets, so this process keeps its own.
std::string inChild(const std::vector<std::string>& assignments, const std::string& what) {
    // With -i, env starts from an empty environment. It takes the leading NAME=value arguments as
    // variables and the first other argument as the program, so the assignments have to come
    // before it.
    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    argv.insert(argv.end(), {TESSALY_LOCALE_QUERY, what});
    const auto result = tessaly::testing::runProcess(argv);
    // A failed child gives its error output in place of a value, so the comparison fails and shows
    // the reason.
    return result.exitCode == 0 ? result.out : "failed: " + result.err;
}

TEST(LocaleEnvironment, UILanguageFromTheEnvironment) {
    // The child prints language identifiers in decimal: 1033 is 0x0409, 1031 is 0x0407 and 3084 is
    // 0x0C0C. LC_ALL and LC_MESSAGES each win over LANG. LANGUAGE is a list whose first known
    // entry counts, so "xx:sv_SE:fr" skips xx and gives Swedish, 1053. An unknown language ends at
    // 1033, as an empty environment does.
    const struct {
        std::vector<std::string> environment;
        std::string language;
    } cases[] = {
        {{}, "1033"},
        {{"LANG=de_DE.UTF-8"}, "1031"},
        {{"LANG=de_DE.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, "1041"},
        {{"LANG=de_DE.UTF-8", "LC_ALL=fr_CA.UTF-8"}, "3084"},
        {{"LANG=de_DE.UTF-8", "LANGUAGE=xx:sv_SE:fr"}, "1053"},
        {{"LANG=tlh_XX.UTF-8"}, "1033"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inChild(c.environment, "ui"), c.language) << ::testing::PrintToString(c.environment);
}

TEST(LocaleEnvironment, SystemLocaleCodesAndThreadLocale) {
    EXPECT_EQ(inChild({"LANG=nl_NL.UTF-8"}, "codes"), "NL/nl");
    // The codes follow LC_CTYPE ahead of LANG, so Japan wins over Germany.
    EXPECT_EQ(inChild({"LC_CTYPE=ja_JP.UTF-8", "LANG=de_DE.UTF-8"}, "codes"), "JP/ja");
    EXPECT_EQ(inChild({}, "codes"), "US/en");
    EXPECT_EQ(inChild({"LANG=it_IT.UTF-8"}, "thread"), "1040");
}

TEST(LocaleEnvironment, TheThreadLocaleBelongsToOneThread) {
    const LCID before = threadLocale();
    setThreadLocale(0x0411);
    EXPECT_EQ(threadLocale(), 0x0411u);
    LCID other = 0;
    // The new thread sees the default, not the value set above. Joining at once ensures that the
    // result is written before it is read.
    std::thread([&] { other = threadLocale(); }).join();
    EXPECT_EQ(other, before);
    // This constant drops the thread's own setting, so the first value returns.
    setThreadLocale(LOCALE_USER_DEFAULT);
    EXPECT_EQ(threadLocale(), before);
}

TEST(LocaleEnvironment, CrtLocaleKeepsNumbersInC) {
    // A locale compiled for this test, so that it does not depend on the locales the machine has.
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/locales";
    std::filesystem::create_directories(folder);
    // The last argument is the output path. Its final part has to be the name that setlocale looks
    // for under LOCPATH.
    const auto made = tessaly::testing::runProcess(
        {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ::setenv("LOCPATH", folder.c_str(), 1);
    EXPECT_FALSE(setCrtLocale(0x0001));
    EXPECT_FALSE(setCrtLocale(0x0411)); // not compiled here
    ASSERT_TRUE(setCrtLocale(0x0407));
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "de_DE.UTF-8");
    // With German numbers the value below would print as "1,5", so the numeric category has to
    // stay in C.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    // The C locale belongs to the whole process, so later tests would otherwise run in German.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

TEST(LocaleDates, NamesOfEachLanguage) {
    // Years count from 1900 and months from 0. The day of the year also starts at 0: 31 days of
    // January plus 25 make 56, which %j prints as 057. The weekday is set by hand and has to fit
    // the date, here a Friday.
    std::tm time{};
    time.tm_year = 2016 - 1900;
    time.tm_mon = 1;
    time.tm_mday = 26;
    time.tm_wday = 5;
    time.tm_yday = 56;
    time.tm_hour = 15;
    time.tm_min = 45;
    time.tm_sec = 12;
    const struct {
        DateLanguage language;
        std::string_view format, expected;
    } cases[] = {
        {DateLanguage::English, " %Y%B%d %I%p %M %S", " 2016February26 03PM 45 12"},
        {DateLanguage::English, "%b %d %a %A", "Feb 26 Fri Friday"},
        {DateLanguage::German, "%d. %B %Y, %A", "26. Februar 2016, Freitag"},
        {DateLanguage::Spanish, "%d-%b-%Y %a", "26-feb-2016 vie"},
        {DateLanguage::French, "%A %d %B", "vendredi 26 février"},
        {DateLanguage::Italian, "%d %B %Y", "26 febbraio 2016"},
        {DateLanguage::Japanese, "%Y-%m-%d %B %A", "2016-02-26 2月 金曜日"},
        {DateLanguage::Dutch, "%d %b %Y %a", "26 feb 2016 vr"},
        {DateLanguage::Swedish, "%A %d %B", "fredag 26 februari"},
        {DateLanguage::German, "%% %H:%M %y %j", "% 15:45 16 057"},
    };
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(formatDate(c.format, time, c.language), c.expected) << c.format;
    // Padding differs by language: English and Dutch write the month as 2, the others as 02. Only
    // English uses the 12-hour clock, so 15 becomes 3 PM.
    const struct {
        DateLanguage language;
        std::string_view date, timeOfDay;
    } shortForms[] = {
        {DateLanguage::English, "2/26/2016", "3:45:12 PM"}, {DateLanguage::German, "26.02.2016", "15:45:12"},
        {DateLanguage::Japanese, "2016/02/26", "15:45:12"}, {DateLanguage::Dutch, "26-2-2016", "15:45:12"},
        {DateLanguage::Swedish, "2016-02-26", "15:45:12"},
    };
    for (const auto& f : shortForms) {
        EXPECT_EQ(formatShortDate(time, f.language), f.date);
        EXPECT_EQ(formatTimeOfDay(time, f.language), f.timeOfDay);
    }
    // Formatting in another language must leave the process's locale as it was.
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), localeBefore);
}

TEST(LocaleDates, EnglishIsTheCLocaleOfTheFtpListing) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 6;
    time.tm_mday = 4;
    time.tm_wday = 4;
    char c[64];
    // strftime follows the current C locale, so this comparison relies on that still being "C".
    // Both sides give " Jul 04 2024 ".
    std::strftime(c, sizeof c, " %b %d %Y ", &time);
    EXPECT_EQ(formatDate(" %b %d %Y ", time), c);
}

TEST(LocaleDates, LanguagesByNameAndLangid) {
    EXPECT_EQ(dateLanguageNamed("german"), DateLanguage::German);
    EXPECT_EQ(dateLanguageNamed("Japanese"), DateLanguage::Japanese);
    // An unknown name gives no value, whereas an identifier without date names of its own, such as
    // 0x0419 below, falls back to English.
    EXPECT_EQ(dateLanguageNamed("klingon"), std::nullopt);
    EXPECT_EQ(dateLanguageOf(0x0407), DateLanguage::German);
    EXPECT_EQ(dateLanguageOf(0x0C0A), DateLanguage::Spanish);
    EXPECT_EQ(dateLanguageOf(0x041D), DateLanguage::Swedish);
    EXPECT_EQ(dateLanguageOf(0x0419), DateLanguage::English);
}

} // namespace
} // namespace tessaly::os
