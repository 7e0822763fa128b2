/*
 * Chooses the base of a generated name, bounds its length, and supplies the local time for a dated
 * base.
 */
#include "naming/name_base.h"

#include "com/comerror.h"

namespace zephrani {

std::string NameBase(const NamingSettings& settings, tessaly::os::DateLanguage language,
                     const std::tm& time) {
    std::string base =
        settings.useDate ? tessaly::os::formatDate(settings.dateFormat, time, language) : settings.prefix;
    // Checked after formatting, because a format can grow: "%B" has 2 bytes, "March" 5.
    if (base.size() > kMaxText)
        throw tessaly::com::ComError(E_INVALIDARG, "name base too long");
    return base;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace zephrani
