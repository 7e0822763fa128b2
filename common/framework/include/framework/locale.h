// CKOLocale: the user-interface language of a module, the language resource module loaded for it and the
// code pages and text direction that go with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/types.h"
#include "os/language_module.h"

namespace QVR {

// The machine settings of the resource libraries.
inline constexpr std::string_view commonSettingsKey = "SOFTWARE\\Varnolabs\\Ferravel\\Common";
inline constexpr std::string_view sdkSettingsKey = "SOFTWARE\\Varnolabs\\Ferravel\\QVR\\QVRSDK";

class CKOLocale {
public:
    // prefix: at most three characters are kept. modulePath: the module whose resources these are; empty for
    // the module that carries this code.
    explicit CKOLocale(std::string_view prefix, std::string modulePath = {});
    virtual ~CKOLocale();
    CKOLocale(const CKOLocale&) = delete;
    CKOLocale& operator=(const CKOLocale&) = delete;

    // Chooses the language (ResourceLocale, else the user's UI language, else 0x409), loads its resource
    // module or that of its primary language or of English, else keeps the module's own resources.
    BOOL SelectUILanguage();
    // Loads the resource module of exactly that language; FALSE, and nothing changed, when there is none.
    BOOL SelectLanguage(LANGID language);
    // "<resources folder>/res<prefix><abbreviation>.so"; nothing for a language without abbreviation.
    std::optional<std::string> GetResourceDllPath(LANGID language) const;
    // ResourcesLocation, else the folder "resources" beside the module.
    std::string GetResourcesLocation() const;
    void SetCrtLocale(LANGID language) const;
    static UINT GetAnsiCodePage(LCID locale);
    static BOOL IsCodePageDlgEnabled();
    static BOOL SetCodePageDlg(BOOL enabled);
    // Goes back to the module's own resources.
    void FreeResourceDll();

    LANGID Language() const { return language_; }
    LANGID SystemLanguage() const { return systemLanguage_; }
    UINT InputCodePage() const { return inputCodePage_; }
    UINT UICodePage() const { return uiCodePage_; }
    BOOL IsRightToLeft() const { return rightToLeft_; }
    BOOL OwnsResourceModule() const { return ownsResourceModule_; }
    const std::string& ModulePath() const { return modulePath_; }
    // The resources texts are read from: the language module's, falling back to the module's own.
    const tessaly::os::ModuleResources& Resources() const { return resources_; }

private:
    std::string modulePath_;
    UINT inputCodePage_ = 0;
    UINT uiCodePage_ = 0;
    LANGID language_ = 0;
    LANGID systemLanguage_ = 0;
    tessaly::os::ModuleResources own_;
    tessaly::os::ModuleResources resources_;
    BOOL ownsResourceModule_ = TRUE;
    BOOL rightToLeft_ = FALSE;
    std::string prefix_;
};

// The locale object of the module that carries this code, prefix "VIZ", made on first use.
CKOLocale& ModuleLocale();

} // namespace QVR
