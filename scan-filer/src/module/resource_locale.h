// The resource-locale object "SFL": the user-interface language of the naming component, the language
// resource module chosen for it and what goes with that language.
#pragma once

#include <string>

#include "com/types.h"
#include "os/language_module.h"
#include "os/locale_dates.h"

namespace zephrani {

class CResourceLocale {
public:
    explicit CResourceLocale(const std::string& modulePath);

    // Chooses the language and loads its resource module, that of its primary language or that of English,
    // else keeps the module's own resources. False when no language can be had at all: the module then
    // does not load.
    bool Choose();

    // The language of the resource module that loaded, 1033 when none did.
    LANGID Language() const noexcept { return language_; }
    // The language month and day names of new naming objects are written in.
    tessaly::os::DateLanguage DateLanguage() const { return tessaly::os::dateLanguageOf(language_); }
    UINT AnsiCodePage() const noexcept { return ansiCodePage_; }
    bool IsRightToLeft() const noexcept { return rightToLeft_; }
    bool OwnsResourceModule() const noexcept { return ownsResourceModule_; }
    // The resources of every dialog, string and help-file name of the component.
    const tessaly::os::ModuleResources& Resources() const noexcept { return resources_; }
    // DovrentisResources as it stands, else the folder of DovrentisLocation + "resources", else the folder
    // of the module + "resources".
    std::string ResourceFolder() const;

private:
    bool TryLanguage(LANGID language);

    std::string modulePath_;
    tessaly::os::ModuleResources resources_;
    LANGID language_ = 0;
    UINT ansiCodePage_ = 0;
    bool rightToLeft_ = false;
    bool ownsResourceModule_ = false;
};

// The module's locale object, chosen when the module loads.
CResourceLocale& ModuleLocale();

} // namespace zephrani
