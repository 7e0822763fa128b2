/*
 * Reads the language and the file version through the module's locale, and replaces what cannot be
 * found with a fallback or an empty optional.
 */
#include "application/module_info.h"

#include "framework/locale.h"
#include "os/locale_info.h"
#include "os/resource_error.h"
#include "os/version_info.h"

namespace quarrine {

std::string GetUILanguageAbbreviation() {
    const auto locale = tessaly::os::findLocale(QVR::ModuleLocale().Language());
    // Two cases lead to "ENU": no locale found for the language, and a locale whose abbreviation
    // is empty.
    return locale && !locale->abbreviation.empty() ? std::string(locale->abbreviation) : std::string("ENU");
}

std::optional<std::string> GetModuleFileVersion() {
    try {
        const auto info =
            tessaly::os::VersionInfo::read(QVR::ModuleLocale().Resources().resourceModulePath());
        std::string text;
        for (const WORD part : info.fileVersion())
            text += (text.empty() ? " " : ".") + std::to_string(part);
        return text;
    } catch (const tessaly::os::ResourceError&) {
        return std::nullopt;
    }
}

} // namespace quarrine
