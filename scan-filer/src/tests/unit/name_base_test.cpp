// The base of generated names on a fixed day: the prefix, and every format of the settings page in English,
// German and Japanese.
#include "naming/name_base.h"

#include <gtest/gtest.h>

#include "com/comerror.h"
#include "module/date_formats.h"

namespace zephrani {
namespace {

using tessaly::os::DateLanguage;

// Tuesday 5 March 2024, 09:07:02.
std::tm FixedDay() {
    std::tm day{};
    // Years count from 1900 and months from 0, so 124 and 2 are March 2024.
    day.tm_year = 124;
    day.tm_mon = 2;
    day.tm_mday = 5;
    // Weekdays count from Sunday as 0, so 2 is Tuesday.
    day.tm_wday = 2;
    // Days of the year count from 0, and 2024 is a leap year: 31 + 29 + 5 - 1 = 64.
    day.tm_yday = 64;
    day.tm_hour = 9;
    day.tm_min = 7;
    day.tm_sec = 2;
    return day;
}

// Expected texts for one format. The null entries keep the purely numeric formats, which have no
// month or day names to translate, from being written out three times.
struct FormatCase {
    std::string_view format;
    const char* english;
    const char* german;   // null: the same as English (no names)
    const char* japanese; // null: the same as English
};

// The formats in the page's order.
constexpr FormatCase kCases[] = {
    {"%m-%d-%Y", "03-05-2024", nullptr, nullptr},
    {"%m-%d-%y", "03-05-24", nullptr, nullptr},
    {"%Y-%m-%d", "2024-03-05", nullptr, nullptr},
    {"%Y-%d-%m", "2024-05-03", nullptr, nullptr},
    {"%y-%m-%d", "24-03-05", nullptr, nullptr},
    {"%y-%d-%m", "24-05-03", nullptr, nullptr},
    {"%d-%m-%Y", "05-03-2024", nullptr, nullptr},
    {"%d-%m-%y", "05-03-24", nullptr, nullptr},
    {"%b-%d-%Y", "Mar-05-2024", "Mär-05-2024", "3月-05-2024"},
    {"%b-%d-%y", "Mar-05-24", "Mär-05-24", "3月-05-24"},
    {"%d-%b-%y", "05-Mar-24", "05-Mär-24", "05-3月-24"},
    {"%B-%d-%Y", "March-05-2024", "März-05-2024", "3月-05-2024"},
    {"%B-%d-%y", "March-05-24", "März-05-24", "3月-05-24"},
    {"%d-%B-%y", "05-March-24", "05-März-24", "05-3月-24"},
    {"%Y-%b-%d", "2024-Mar-05", "2024-Mär-05", "2024-3月-05"},
    {"%y-%b-%d", "24-Mar-05", "24-Mär-05", "24-3月-05"},
    {"%y-%d-%b", "24-05-Mar", "24-05-Mär", "24-05-3月"},
    {"%Y-%B-%d", "2024-March-05", "2024-März-05", "2024-3月-05"},
    {"%y-%B-%d", "24-March-05", "24-März-05", "24-3月-05"},
    {"%y-%d-%B", "24-05-March", "24-05-März", "24-05-3月"},
    {"%a-%b-%d-%Y", "Tue-Mar-05-2024", "Di-Mär-05-2024", "火-3月-05-2024"},
    {"%a-%b-%d-%y", "Tue-Mar-05-24", "Di-Mär-05-24", "火-3月-05-24"},
    {"%a-%d-%b-%y", "Tue-05-Mar-24", "Di-05-Mär-24", "火-05-3月-24"},
};
// A format added to the page without a row here stops the build, and the loop below can index both
// tables with one counter.
static_assert(std::size(kCases) == kDateFormats.size());

TEST(NameBase, EveryFormatOfThePageNamesTheDayInEnglishGermanAndJapanese) {
    for (std::size_t i = 0; i < kDateFormats.size(); ++i) {
        const FormatCase& c = kCases[i];
        // The order must match too. A mismatch ends the test, because later rows would be compared
        // with the wrong format.
        ASSERT_EQ(kDateFormats[i], c.format) << "format " << i + 1;
        const auto base = [&](DateLanguage language) {
            // "ignored" is a prefix that must not show up while the date is used.
            return NameBase({true, std::string(c.format), "ignored"}, language, FixedDay());
        };
        EXPECT_EQ(base(DateLanguage::English), c.english) << c.format;
        EXPECT_EQ(base(DateLanguage::German), c.german ? c.german : c.english) << c.format;
        EXPECT_EQ(base(DateLanguage::Japanese), c.japanese ? c.japanese : c.english) << c.format;
    }
}

// A date format is set as well, to show that the switch decides and not whether a format is
// present.
TEST(NameBase, WithoutTheDateThePrefixIsTheBaseInAnyLanguage) {
    for (const DateLanguage language : {DateLanguage::English, DateLanguage::German, DateLanguage::Japanese})
        EXPECT_EQ(NameBase({false, "%Y-%m-%d", "Scan"}, language, FixedDay()), "Scan");
}

// Tests both sides of the limit: 259 bytes come back whole, 260 throw.
TEST(NameBase, ABaseLongerThan259BytesIsRefusedNotCut) {
    const std::string longest(kMaxText, 'x');
    EXPECT_EQ(NameBase({false, "", longest}, DateLanguage::English, FixedDay()), longest);
    // Caught by hand because the error code is checked, not just the type of the exception.
    try {
        NameBase({false, "", longest + "x"}, DateLanguage::English, FixedDay());
        ADD_FAILURE() << "a prefix of 260 bytes was taken";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_INVALIDARG);
    }
    // 65 times "March-" and the year: more than 259 bytes once formatted.
    std::string format;
    // The format itself has 65 * 3 + 2 = 197 bytes and would pass the limit. Formatted, it has 65
    // * 6 + 4 = 394, so the length must be checked on the result.
    for (int i = 0; i < 65; ++i)
        format += "%B-";
    try {
        NameBase({true, format + "%Y", ""}, DateLanguage::English, FixedDay());
        ADD_FAILURE() << "a formatted base of more than 259 bytes was taken";
    } catch (const tessaly::com::ComError& e) {
        EXPECT_EQ(e.hr(), E_INVALIDARG);
    }
}

} // namespace
} // namespace zephrani
