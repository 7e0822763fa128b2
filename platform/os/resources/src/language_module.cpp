/*
 * Looks resources up in a translated module first and in the program's own module second.
 * selectLanguage opens the language module, and from then on each lookup asks it in the chosen
 * language. The fallback works per entry, so a translation may be incomplete and the gaps show the
 * module's own texts.
 */
#include "os/language_module.h"

#include "os/locale_info.h"
#include "os/message_table.h"
#include "os/resource_error.h"

namespace tessaly::os {

std::optional<std::string> languageModuleFileName(std::string_view prefix, LANGID language) {
    const auto row = findLocale(language);
    // An unknown language or a prefix of more than three characters gives no file name.
    if (!row || prefix.size() > 3)
        return std::nullopt;
    return "res" + std::string(prefix) + std::string(row->abbreviation) + ".so";
}

std::string defaultResourcesFolder(const std::string& modulePath) {
    const auto slash = modulePath.rfind('/');
    // "/opt/app/main" gives "/opt/app/resources"; a path without a slash gives "./resources".
    return (slash == std::string::npos ? std::string(".") : modulePath.substr(0, slash)) + "/resources";
}

ModuleResources::ModuleResources(const std::string& modulePath) : own_(ResourceModule::open(modulePath)) {}

bool ModuleResources::selectLanguage(const std::string& folder, std::string_view prefix, LANGID language) {
    const auto name = languageModuleFileName(prefix, language);
    if (!name)
        return false;
    try {
        // The pointer is assigned only after a successful open, so a failed call leaves the
        // earlier translation and its language in use.
        translated_ = ResourceModule::open(folder + "/" + *name);
    } catch (const ResourceError&) {
        return false;
    }
    language_ = language;
    return true;
}

const std::string& ModuleResources::resourceModulePath() const {
    return (translated_ ? translated_ : own_)->path();
}

std::optional<Resource> ModuleResources::find(const ResourceId& type, const ResourceId& name) const {
    if (translated_) {
        if (auto found = translated_->find(type, name, language_))
            return found;
    }
    // Asks without a language, which takes a neutral resource or else the first one.
    return own_->find(type, name);
}

std::optional<std::string_view> ModuleResources::message(DWORD id) const {
    if (translated_) {
        if (auto found = findModuleMessage(*translated_, id, language_))
            return found;
    }
    return findModuleMessage(*own_, id);
}

std::optional<std::string_view> ModuleResources::string(UINT id) const {
    if (translated_) {
        if (auto found = findModuleString(*translated_, id, language_))
            return found;
    }
    return findModuleString(*own_, id);
}

} // namespace tessaly::os
