/*
 * Picks the language of the user interface and loads its resources, falling back step by step to
 * the module's own. SelectUILanguage decides which languages to try, and SelectLanguage takes one
 * over together with its code pages and reading direction. The registry can override both the
 * language and the resource folder, and it also holds the switch for the code page dialog.
 */
#include "framework/locale.h"

#include <cstdlib>

#include "framework/registry_string.h"
#include "os/locale_environment.h"
#include "os/locale_info.h"
#include "os/resource_module.h"

namespace QVR {
namespace {

std::string ownModule(std::string modulePath) {
    return modulePath.empty() ? tessaly::os::currentModuleFileName() : modulePath;
}

// A registry text read as a hexadecimal number, as strtol with base 16 reads it.
LANGID hexLanguage(const std::string& text) {
    return static_cast<LANGID>(std::strtol(text.c_str(), nullptr, 16));
}

} // namespace

// Members initialize in the order of their declaration, so modulePath_ must be declared before
// own_, and own_ before resources_, which are built from them.
CKOLocale::CKOLocale(std::string_view prefix, std::string modulePath)
    : modulePath_(ownModule(std::move(modulePath))), own_(modulePath_), resources_(own_),
      prefix_(prefix.substr(0, 3)) {}

CKOLocale::~CKOLocale() {
    FreeResourceDll();
}

BOOL CKOLocale::SelectUILanguage() {
    if (const LANGID system = tessaly::os::userDefaultUILanguage())
        systemLanguage_ = system;
    LANGID language = 0;
    if (const auto forced = ReadRegistryString(HKEY_LOCAL_MACHINE, commonSettingsKey, "ResourceLocale"))
        language = hexLanguage(*forced);
    if (!language)
        language = systemLanguage_ ? systemLanguage_ : LANGID(0x409);
    // The same primary language with the default sublanguage: 0x0C07 gives 0x0407. It is tried
    // after the exact language and before 0x409.
    const LANGID primary = static_cast<LANGID>((language & 0x3FF) | 0x400);
    if (!SelectLanguage(language) && !SelectLanguage(primary) && !SelectLanguage(0x409)) {
        FreeResourceDll();
        ownsResourceModule_ = FALSE;
    }
    // The C runtime gets the language that was asked for, even when the resources came from a
    // fallback.
    SetCrtLocale(language);
    return TRUE;
}

BOOL CKOLocale::SelectLanguage(LANGID language) {
    // Works on a copy, so a language that does not load leaves resources_ and the other fields as
    // they were.
    tessaly::os::ModuleResources candidate = own_;
    if (!candidate.selectLanguage(GetResourcesLocation(), prefix_, language))
        return FALSE;
    resources_ = std::move(candidate);
    ownsResourceModule_ = TRUE;
    language_ = language;
    uiCodePage_ = GetAnsiCodePage(language);
    // Input follows the user's locale, not the language chosen for the interface.
    inputCodePage_ = GetAnsiCodePage(tessaly::os::userDefaultLCID());
    rightToLeft_ = tessaly::os::isRightToLeft(language) ? TRUE : FALSE;
    return TRUE;
}

std::optional<std::string> CKOLocale::GetResourceDllPath(LANGID language) const {
    const auto name = tessaly::os::languageModuleFileName(prefix_, language);
    if (!name)
        return std::nullopt;
    std::string path = GetResourcesLocation();
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + *name;
}

std::string CKOLocale::GetResourcesLocation() const {
    if (auto configured = ReadRegistryString(HKEY_LOCAL_MACHINE, commonSettingsKey, "ResourcesLocation"))
        return *configured;
    return tessaly::os::defaultResourcesFolder(modulePath_);
}

void CKOLocale::SetCrtLocale(LANGID language) const {
    tessaly::os::setCrtLocale(language);
}

UINT CKOLocale::GetAnsiCodePage(LCID locale) {
    return tessaly::os::ansiCodePageOf(locale);
}

BOOL CKOLocale::IsCodePageDlgEnabled() {
    const auto value = ReadRegistryString(HKEY_LOCAL_MACHINE, sdkSettingsKey, "DisplayCodePageDlg");
    if (!value || value->size() != 5)
        return TRUE;
    // Setting bit 0x20 folds the letter case, so FALSE and False both switch the dialog off; a
    // missing value or any other text leaves it on.
    constexpr std::string_view no = "false";
    for (std::size_t i = 0; i < no.size(); ++i)
        if (((*value)[i] | 0x20) != no[i])
            return TRUE;
    return FALSE;
}

BOOL CKOLocale::SetCodePageDlg(BOOL enabled) {
    return WriteRegistryString(HKEY_LOCAL_MACHINE, sdkSettingsKey, "DisplayCodePageDlg",
                               enabled ? "TRUE" : "FALSE", REG_EXPAND_SZ)
               ? TRUE
               : FALSE;
}

// Acts only while a language is selected, so a second call changes nothing. The code pages keep
// their last values.
void CKOLocale::FreeResourceDll() {
    if (language_ && ownsResourceModule_) {
        resources_ = own_;
        language_ = 0;
    }
}

CKOLocale& ModuleLocale() {
    static CKOLocale locale("VIZ");
    return locale;
}

} // namespace QVR
