/*
 * Turns the charset name of an XML declaration into a Windows code page number. Each group ties
 * one code page to the aliases it answers to, and the lookup walks the groups in order until one
 * holds the name. The same table serves callers that want the whole list, so a change to a group
 * shows in both. Everything here is constant data, so there is no set-up step and no state to
 * guard.
 */
#include <algorithm>
#include <array>
#include <string>

#include "messaging/charset.h"

namespace QVR {
namespace {

// Aliases are held in upper case because the lookup raises only the name it is asked for; an entry
// with a lower-case letter would never match.
constexpr std::string_view latin9[] = {"ISO-8859-15", "ISO_8859-15", "LATIN-9",     "ISO8859_15_FDIS",
                                       "LATIN0",      "LATIN9",      "CSISOLATIN0", "CSISOLATIN9",
                                       "8859_15",     "ISO8859-15"};
constexpr std::string_view latin1[] = {
    "ISO-8859-1", "ISO_8859-1:1987", "ISO-IR-100",  "ISO_8859-1", "LATIN1", "L1",
    "IBM819",     "CP819",           "CSISOLATIN1", "ISO8859-1",  "8859_1"};
constexpr std::string_view latin2[] = {"ISO-8859-2", "ISO_8859-2:1987", "ISO-IR-101", "ISO_8859-2", "LATIN2",
                                       "L2",         "CSISOLATIN2",     "8859_2",     "ISO8859-2"};
constexpr std::string_view latin3[] = {"ISO-8859-3", "ISO_8859-3:1988", "ISO-IR-109", "ISO_8859-3", "LATIN3",
                                       "L3",         "CSISOLATIN3",     "8859_3",     "ISO8859_3"};
constexpr std::string_view latin4[] = {
    "ISO-8859-4", "ISO_8859-4:1988", "ISO-IR-110", "ISO_8859-4", "LATIN4",
    "L4",         "CSISOLATIN4",     "8859_4",     "ISO8859_4",  "ISO8859-4"};
constexpr std::string_view cyrillic[] = {"ISO-8859-5", "ISO_8859-5:1988", "ISO-IR-144",
                                         "ISO_8859-5", "CYRILLIC",        "CSISOLATINCYRILLIC",
                                         "8859_5",     "ISO8859_5",       "ISO8859-5"};
constexpr std::string_view arabic[] = {"ISO-8859-6", "ISO_8859-6:1987", "ISO-IR-127",       "ISO_8859-6",
                                       "ECMA-114",   "ARABIC",          "CSISOLATINARABIC", "8859_6",
                                       "ISO8859_6",  "ISO8859-6"};
constexpr std::string_view greek[] = {"ISO-8859-7",      "ISO_8859-7:1987", "ISO-IR-126", "ISO_8859-7",
                                      "ELOT_928",        "ECMA-118",        "GREEK",      "GREEK8",
                                      "CSISOLATINGREEK", "8859_7",          "ISO8859_7",  "ISO8859-7"};
constexpr std::string_view hebrew[] = {"ISO-8859-8", "ISO_8859-8:1988", "ISO-IR-138",
                                       "ISO_8859-8", "HEBREW",          "CSISOLATINHEBREW",
                                       "8859_8",     "ISO8859_8",       "ISO8859-8"};
constexpr std::string_view latin5[] = {"ISO-8859-9", "ISO_8859-9:1989", "ISO-IR-148", "ISO_8859-9", "LATIN5",
                                       "L5",         "CSISOLATIN5",     "8859_9",     "ISO8859_9"};
constexpr std::string_view shiftJis[] = {"SHIFT_JIS",  "MS_KANJI", "CSSHIFTJIS", "CSWINDOWS31J", "SHIFT-JIS",
                                         "X-MS-CP932", "X-SJIS",   "SJIS",       "WINDOWS-31J"};
constexpr std::string_view gb2312[] = {"GB2312",          "CSGB2312",   "CHINESE",  "CN-GB",     "CSGB231280",
                                       "CSISO58GB231280", "GB_2312-80", "GB231280", "GB2312-80", "ISO-IR-58",
                                       "GB2312-1980",     "EUC-CN",     "X-EUC-CN", "EUC_CN",    "EUCCN"};
constexpr std::string_view big5[] = {"BIG5", "CSBIG5", "CN-BIG5", "X-X-BIG5"};

// The order matters only for an alias listed twice: the earlier group would win. UTF-8 has no
// group, so CodePageOfDescription tests for it before it comes here.
constexpr std::array<CharsetGroup, 13> groups{{
    {28605, latin9},
    {28591, latin1},
    {28592, latin2},
    {28593, latin3},
    {28594, latin4},
    {28595, cyrillic},
    {28596, arabic},
    {28597, greek},
    {28598, hebrew},
    {28599, latin5},
    {932, shiftJis},
    {51936, gb2312},
    {950, big5},
}};

} // namespace

// The view points at constant data of static duration, so it stays valid for as long as the
// program runs.
std::span<const CharsetGroup> CharsetGroups() {
    return groups;
}

// Raises a to z and leaves other bytes as they are, whatever the locale, then compares whole
// names: "Shift_JIS" becomes "SHIFT_JIS" and gives 932. Blanks are not trimmed, so " latin1" is
// unknown.
UINT BuildCharsetTable(std::string_view name) {
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    for (const CharsetGroup& group : groups)
        if (std::ranges::find(group.names, upper) != group.names.end())
            return group.codePage;
    // 0 stands for an unknown or empty name; callers choose their own fallback.
    return 0;
}

} // namespace QVR
