/*
 * Derives language and locale codes from the POSIX locale variables, reading them afresh on each
 * call, with US English (0x0409) when they settle nothing. The UI language moves on to the next
 * variable when a value is unknown, while the LCID functions stop at the first one that is set. A
 * thread can override the user locale for itself, but the C runtime locale is changed for the
 * whole process.
 */
#include "os/locale_environment.h"

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "os/locale_info.h"

namespace tessaly::os {
namespace {

std::optional<LANGID> languageOfVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return languageOfPosixLocale(value);
}

LANGID firstLanguage(std::initializer_list<const char*> variables) {
    for (const char* name : variables) {
        // The first non-empty variable decides even when its value is unknown: LC_ALL=xx_YY with
        // LANG=de_DE gives 0x0409, not German.
        if (const char* value = std::getenv(name); value && *value)
            return languageOfPosixLocale(value).value_or(0x0409);
    }
    return 0x0409;
}

thread_local std::optional<LCID> currentThreadLocale;

} // namespace

LANGID userDefaultUILanguage() {
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        const std::string_view all = list;
        // Empty and unknown items are passed over: "xx::de" tries "xx", then "", then "de" and
        // returns 0x0407.
        for (std::size_t start = 0; start <= all.size();) {
            const auto end = std::min(all.find(':', start), all.size());
            if (const auto language = languageOfPosixLocale(all.substr(start, end - start)))
                return *language;
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const auto language = languageOfVariable(name))
            return *language;
    }
    return 0x0409;
}

LCID userDefaultLCID() {
    return firstLanguage({"LC_ALL", "LC_TIME", "LANG"});
}

LCID systemDefaultLCID() {
    return firstLanguage({"LC_ALL", "LC_CTYPE", "LANG"});
}

LocaleCodes systemLocaleCodes() {
    const auto row = findLocale(LANGIDFROMLCID(systemDefaultLCID()));
    if (!row)
        return {"US", "en"};
    return {std::string(row->iso3166), std::string(row->iso639)};
}

LCID threadLocale() {
    return currentThreadLocale.value_or(userDefaultLCID());
}

void setThreadLocale(LCID locale) {
    // The two placeholder values are resolved now, so later changes to the environment leave this
    // thread's locale alone.
    if (locale == LOCALE_USER_DEFAULT)
        locale = userDefaultLCID();
    else if (locale == LOCALE_SYSTEM_DEFAULT)
        locale = systemDefaultLCID();
    currentThreadLocale = locale;
}

bool setCrtLocale(LANGID language) {
    static std::mutex lock;
    const auto row = findLocale(language);
    if (!row)
        return false;
    const std::string name = std::string(row->posixName) + ".UTF-8";
    const std::lock_guard guard(lock);
    if (!std::setlocale(LC_ALL, name.c_str()))
        return false;
    // LC_ALL has just switched the decimal separator as well. Going back to "C" keeps printf and
    // strtod on the point, even under de_DE.
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

} // namespace tessaly::os
