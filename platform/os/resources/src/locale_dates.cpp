/*
 * Formats dates and times with built-in month and day names for eight languages, so these locales
 * need not be installed. formatDate walks a strftime format, takes the names from the table and
 * passes the other conversions to strftime_l in the C locale. The short date and the time of day
 * are formats stored in the same table and go through formatDate too. A DateLanguage serves as the
 * index into that table, so the lookups by name and by LANGID simply return the position of the
 * row they find.
 */
#include "os/locale_dates.h"

#include <array>

#include <locale.h>

#include "os/locale_info.h"

namespace tessaly::os {
namespace {

// One language. The lists follow the numbering of std::tm: months from January as 0, days from
// Sunday as 0.
struct Names {
    // Must be in lower case, because dateLanguageNamed folds only the name it is given.
    std::string_view language;
    // The primary language part of a LANGID, without the sublanguage.
    WORD primary;
    std::array<std::string_view, 12> months;
    std::array<std::string_view, 12> shortMonths;
    std::array<std::string_view, 7> days;
    std::array<std::string_view, 7> shortDays;
    std::string_view shortDate; // the language's short date and its time of day, as strftime formats
    std::string_view timeOfDay;
};

// Indexed by DateLanguage.
constexpr Names names[] = {
    {"english",
     0x09,
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
      "November", "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
     {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
     "%-m/%-d/%Y",
     "%-I:%M:%S %p"},
    {"german",
     0x07,
     {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
      "November", "Dezember"},
     {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
     {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
     {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
     "%d.%m.%Y",
     "%H:%M:%S"},
    {"spanish",
     0x0A,
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
      "noviembre", "diciembre"},
     {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
     {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"},
     {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"},
     "%d/%m/%Y",
     "%H:%M:%S"},
    {"french",
     0x0C,
     {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
      "novembre", "décembre"},
     {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
     {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
     {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
     "%d/%m/%Y",
     "%H:%M:%S"},
    {"italian",
     0x10,
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
      "ottobre", "novembre", "dicembre"},
     {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
     {"domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato"},
     {"dom", "lun", "mar", "mer", "gio", "ven", "sab"},
     "%d/%m/%Y",
     "%H:%M:%S"},
    {"japanese",
     0x11,
     {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
     {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
     {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
     {"日", "月", "火", "水", "木", "金", "土"},
     "%Y/%m/%d",
     "%H:%M:%S"},
    {"dutch",
     0x13,
     {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober",
      "november", "december"},
     {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
     {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
     {"zo", "ma", "di", "wo", "do", "vr", "za"},
     "%-d-%-m-%Y",
     "%H:%M:%S"},
    {"swedish",
     0x1D,
     {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober",
      "november", "december"},
     {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
     {"söndag", "måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag"},
     {"sön", "mån", "tis", "ons", "tors", "fre", "lör"},
     "%Y-%m-%d",
     "%H:%M:%S"},
};

// The C locale, for every conversion without names of its own.
class CLocale {
public:
    // Covers every category, so the output does not change with the locale that the process has
    // set.
    CLocale() : handle_(::newlocale(LC_ALL_MASK, "C", nullptr)) {}
    ~CLocale() { ::freelocale(handle_); }
    // A copy would free the same locale twice.
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    locale_t get() const { return handle_; }

private:
    locale_t handle_;
};

std::string cConversion(const std::string& conversion, const std::tm& time) {
    // Created on the first call and kept until the program ends; the language makes this
    // initialization safe between threads.
    static const CLocale c;
    std::string out(64, '\0');
    for (;;) {
        const std::size_t size = ::strftime_l(out.data(), out.size(), conversion.c_str(), &time, c.get());
        // strftime returns 0 both for a buffer that is too small and for an empty result, so the
        // two cannot be told apart. The buffer grows from 64 through 256, 1024 and 4096 to 16384
        // bytes, and a 0 at that size is taken as empty.
        if (size > 0 || out.size() > 4096) {
            out.resize(size); // a conversion that writes nothing (such as %p in some locales) gives 0 as well
            return out;
        }
        out.resize(out.size() * 4);
    }
}

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& list, int index) {
    // A field of std::tm outside its range gives "?" instead of a read beyond the list. The sign
    // is tested before the cast, which would make a negative index huge.
    return index >= 0 && static_cast<std::size_t>(index) < N ? list[static_cast<std::size_t>(index)] : "?";
}

} // namespace

std::optional<DateLanguage> dateLanguageNamed(std::string_view name) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto language = names[i].language;
        // Equal lengths are required first, so the index below stays inside both texts.
        bool same = language.size() == name.size();
        // Setting bit 0x20 turns an ASCII capital into its small letter: "G" (0x47) becomes "g"
        // (0x67). No character other than a letter becomes a letter this way, so nothing else can
        // match.
        for (std::size_t k = 0; same && k < name.size(); ++k)
            same = (name[k] | 0x20) == language[k];
        if (same)
            return static_cast<DateLanguage>(i);
    }
    return std::nullopt;
}

DateLanguage dateLanguageOf(LANGID language) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The sublanguage is ignored: 0x0407 and 0x0C07 both have the primary language 0x07 and
        // give German.
        if (names[i].primary == PRIMARYLANGID(language))
            return static_cast<DateLanguage>(i);
    }
    // A language without a row gets English names and formats, so the caller always has a valid
    // index.
    return DateLanguage::English;
}

std::string formatShortDate(const std::tm& time, DateLanguage language) {
    // 5 March 2024 gives "3/5/2024" in English and "05.03.2024" in German.
    return formatDate(names[static_cast<std::size_t>(language)].shortDate, time, language);
}

std::string formatTimeOfDay(const std::tm& time, DateLanguage language) {
    // Only the English format uses %p, which the C locale writes as AM or PM.
    return formatDate(names[static_cast<std::size_t>(language)].timeOfDay, time, language);
}

std::string formatDate(std::string_view format, const std::tm& time, DateLanguage language) {
    const Names& table = names[static_cast<std::size_t>(language)];
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end has no conversion and is copied as it is.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        // A conversion: flags, width and modifiers up to its letter.
        std::size_t end = i + 1;
        // Flags such as "-" in "%-d" stay with their letter, so that strftime_l gets the
        // conversion whole.
        while (end < format.size() &&
               std::string_view("_-0^#EO123456789").find(format[end]) != std::string_view::npos)
            ++end;
        // The format ended before a letter came, so the unfinished conversion is copied unchanged.
        if (end == format.size()) {
            out += format.substr(i);
            break;
        }
        // The count includes the letter at end: for "%-d" at offset 0, end is 2 and the length 3.
        const std::string_view conversion = format.substr(i, end - i + 1);
        // Only the bare forms are compared. Anything else, "%%" included, is left to the C locale.
        if (conversion == "%a")
            out += pick(table.shortDays, time.tm_wday);
        else if (conversion == "%A")
            out += pick(table.days, time.tm_wday);
        else if (conversion == "%b" || conversion == "%h")
            out += pick(table.shortMonths, time.tm_mon);
        else if (conversion == "%B")
            out += pick(table.months, time.tm_mon);
        else
            out += cConversion(std::string(conversion), time);
        // Stops on the letter itself; the loop's own step then moves past it.
        i = end;
    }
    return out;
}

} // namespace tessaly::os
