// Language resource modules: per UI language, a module that carries the translated resources of another
// module, named "res" + the module's prefix + the language's three-letter abbreviation + ".so".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/resource_module.h"

namespace tessaly::os {

// The file name of the language module; nullopt when the language has no abbreviation or the prefix is longer
// than three characters.
std::optional<std::string> languageModuleFileName(std::string_view prefix, LANGID language);
// Where a module's language modules are when no setting names a folder: "resources" beside the module file.
std::string defaultResourcesFolder(const std::string& modulePath);

// The resources a module reads: those of its language module when one is selected, falling back to its own
// for what the language module lacks (and for everything when none is selected). Set up once, then only read.
class ModuleResources {
public:
    explicit ModuleResources(const std::string& modulePath);

    // Selects the language module of that language in folder; false, and nothing changed, when it is missing
    // or is no module file.
    bool selectLanguage(const std::string& folder, std::string_view prefix, LANGID language);

    // The selected language, 0 while the module's own resources are used.
    LANGID language() const { return language_; }
    // The file of the language module, else the module's own file.
    const std::string& resourceModulePath() const;

    std::optional<Resource> find(const ResourceId& type, const ResourceId& name) const;
    std::optional<std::string_view> message(DWORD id) const;
    std::optional<std::string_view> string(UINT id) const;

private:
    std::shared_ptr<const ResourceModule> own_;
    std::shared_ptr<const ResourceModule> translated_;
    LANGID language_ = 0;
};

} // namespace tessaly::os
