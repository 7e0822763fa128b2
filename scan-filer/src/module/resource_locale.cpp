#include "module/resource_locale.h"

#include <cstdlib>
#include <optional>

#include "com/bstr.h"
#include "framework/registry_string.h"
#include "os/locale_environment.h"
#include "os/locale_info.h"
#include "os/resource_module.h"

namespace zephrani {
namespace {

constexpr char kProductKey[] = "Software\\VarnoLabs\\Dovrentis";
constexpr char kResourceLocaleKey[] = "SOFTWARE\\VarnoLabs\\Dovrentis\\ResourceLocale";
constexpr char kPrefix[] = "SFL";
constexpr LANGID kEnglish = 1033;
// The default value of ResourceLocale is read into 32 bytes, its terminator included.
constexpr std::size_t kLocaleTextLimit = 31;

// The folder part of a path with its separator, "/" when it has none, + "resources".
std::string ResourcesBeside(const std::string& path) {
    const auto slash = path.rfind('/');
    return (slash == std::string::npos ? path + "/" : path.substr(0, slash + 1)) + "resources";
}

// The language ResourceLocale names, when its key opens: its default value read as a hexadecimal number, 0
// when the value is missing, too long or no number.
std::optional<LANGID> ForcedLanguage() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tessaly::com::toUtf16(kResourceLocaleKey).c_str(), 0,
                     KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RegCloseKey(key);
    const auto text = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kResourceLocaleKey, "");
    if (!text || text->size() > kLocaleTextLimit)
        return LANGID(0);
    return static_cast<LANGID>(std::strtoul(text->c_str(), nullptr, 16));
}

} // namespace

CResourceLocale::CResourceLocale(const std::string& modulePath)
    : modulePath_(modulePath), resources_(modulePath) {}

bool CResourceLocale::Choose() {
    const LANGID language = ForcedLanguage().value_or(tessaly::os::userDefaultUILanguage());
    if (language == 0)
        return false;
    const LANGID primary = static_cast<LANGID>(PRIMARYLANGID(language) | 0x400);
    if (!TryLanguage(language) && !TryLanguage(primary))
        TryLanguage(kEnglish);
    return true;
}

bool CResourceLocale::TryLanguage(LANGID language) {
    language_ = language;
    tessaly::os::ModuleResources candidate(modulePath_);
    if (!candidate.selectLanguage(ResourceFolder(), kPrefix, language))
        return false;
    resources_ = std::move(candidate);
    ownsResourceModule_ = true;
    ansiCodePage_ = tessaly::os::ansiCodePageOf(tessaly::os::userDefaultLCID());
    rightToLeft_ = tessaly::os::isRightToLeft(language);
    return true;
}

std::string CResourceLocale::ResourceFolder() const {
    if (auto folder = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "DovrentisResources"))
        return *folder;
    if (const auto location = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "DovrentisLocation"))
        return ResourcesBeside(*location);
    return ResourcesBeside(modulePath_);
}

CResourceLocale& ModuleLocale() {
    static CResourceLocale locale(tessaly::os::currentModuleFileName());
    return locale;
}

} // namespace zephrani
