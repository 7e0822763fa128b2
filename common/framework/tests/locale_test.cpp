// The UI language of a module: which language resource module is chosen, and what it falls back to.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/locale.h"
#include "framework/registry_string.h"
#include "os/folders.h"
#include "os/resource_module.h"

namespace {

namespace fs = std::filesystem;

// Tests how a language resource module is chosen: an override in the registry first, then the
// LANGUAGE variable, then the fallbacks, and the module's own resources last. The Locale fixture
// points ResourcesLocation at a temporary folder, and provide copies in just the modules a test
// wants found, so a missing language is one that was not copied. Registry and environment outlive
// a test, hence the clearing in the fixture's destructor. The last tests cover resources beside a
// module and the switch for the code page dialog.
void setCommonValue(const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnolabs\\Ferravel\\Common", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, QVR::commonSettingsKey, name, value));
}

// Asserts nothing, because a test need not have set the value: a missing key or value is simply
// passed over.
void clearCommonValue(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnolabs\\Ferravel\\Common", 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValue(key, name);
        RegCloseKey(key);
    }
}

class Locale : public ::testing::Test {
protected:
    // As a member, resources_ is constructed before this body runs, so its path can already be
    // used although it is declared further down.
    Locale() { setCommonValue("ResourcesLocation", resources_.path().string()); }
    ~Locale() override {
        clearCommonValue(u"ResourceLocale");
        clearCommonValue(u"ResourcesLocation");
        ::unsetenv("LANGUAGE");
    }

    // Puts the built language modules of these abbreviations into the resources folder.
    void provide(const std::vector<std::string>& abbreviations) const {
        for (const auto& abbreviation : abbreviations)
            fs::copy_file(tessaly::os::installationFolder() / "resources" / ("resTST" + abbreviation + ".so"),
                          resources_.path() / ("resTST" + abbreviation + ".so"));
    }

    tessaly::os::PrivateTempFolder resources_;
};

struct Row {
    const char* name;
    // Empty means that the value is not written at all, which is a different case from an override
    // of "0".
    std::optional<std::string> resourceLocale;
    const char* uiLanguage;
    std::vector<std::string> modules;
    LANGID language;     // of the loaded module, 0 for the module's own resources
    const char* message; // the text of 0x8215040B then
};

// Each row runs with a fixture of its own, so the modules provided for one row are not found by
// the next.
class Selection : public Locale, public ::testing::WithParamInterface<Row> {};

TEST_P(Selection, ChoosesTheLanguageModule) {
    const Row& row = GetParam();
    provide(row.modules);
    if (row.resourceLocale)
        setCommonValue("ResourceLocale", *row.resourceLocale);
    ::setenv("LANGUAGE", row.uiLanguage, 1);
    QVR::CKOLocale locale("TST");
    EXPECT_TRUE(locale.SelectUILanguage());
    EXPECT_EQ(locale.Language(), row.language);
    EXPECT_EQ(locale.OwnsResourceModule(), row.language != 0);
    EXPECT_EQ(locale.Resources().message(0x8215040B).value_or(""), row.message);
    // The optional path is dereferenced only where a language module is expected; with language 0
    // the resources must come from the current module's file.
    const std::string expectedPath =
        row.language ? *locale.GetResourceDllPath(row.language) : tessaly::os::currentModuleFileName();
    EXPECT_EQ(locale.Resources().resourceModulePath(), expectedPath);
}

// The override is read as hexadecimal: "411" gives 0x411 and beats en_US. Without the JPN module
// it falls to English, not to the user's French, although FRA is there. Without an override, fr_CA
// settles for the French module 0x40C, and de_DE takes English or, when ENU is missing too, the
// own resources.
INSTANTIATE_TEST_SUITE_P(
    Rows, Selection,
    ::testing::Values(
        Row{"override", "411", "en_US", {"JPN", "ENU"}, 0x411, "JPN text\r\n"},
        Row{"overrideWithoutItsModule", "411", "fr_FR", {"FRA", "ENU"}, 0x409, "ENU text\r\n"},
        Row{"overrideOfZeroTakesTheSystemLanguage", "0", "fr_FR", {"FRA", "ENU"}, 0x40C, "FRA text\r\n"},
        Row{"primaryLanguageFallback", std::nullopt, "fr_CA", {"FRA", "ENU"}, 0x40C, "FRA text\r\n"},
        Row{"englishFallback", std::nullopt, "de_DE", {"FRA", "ENU"}, 0x409, "ENU text\r\n"},
        Row{"ownResources", std::nullopt, "de_DE", {"FRA"}, 0, "Invalid ProgID.\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Locale, HebrewIsWrittenRightToLeft) {
    provide({"HEB"});
    ::setenv("LANGUAGE", "he_IL", 1);
    QVR::CKOLocale locale("TST");
    ASSERT_TRUE(locale.SelectUILanguage());
    EXPECT_EQ(locale.Language(), 0x40D);
    EXPECT_TRUE(locale.IsRightToLeft());
}

TEST_F(Locale, FreeingTheModuleGoesBackToTheOwnResources) {
    provide({"JPN"});
    QVR::CKOLocale locale("TST");
    ASSERT_TRUE(locale.SelectLanguage(0x411));
    // The failed choice must leave the Japanese module loaded, so the next check still sees 0x411.
    EXPECT_FALSE(locale.SelectLanguage(0x407)) << "no module, nothing changed";
    EXPECT_EQ(locale.Language(), 0x411);
    locale.FreeResourceDll();
    EXPECT_EQ(locale.Resources().message(0x8215040B).value_or(""), "Invalid ProgID.\r\n");
}

TEST(LocaleLocation, ResourcesBesideTheModuleKeepTheirCase) {
    const tessaly::os::PrivateTempFolder temp;
    // The mixed-case folder names would expose a path that had been folded to lower case.
    const fs::path module = temp.path() / "Apps" / "Sample" / "Module";
    fs::create_directories(module.parent_path());
    fs::copy_file(tessaly::os::currentModuleFileName(), module);
    const QVR::CKOLocale locale("TST", module.string());
    EXPECT_EQ(locale.GetResourcesLocation(), (temp.path() / "Apps" / "Sample" / "resources").string());
    // The test creates neither the resources folder nor the library, so the path has to come from
    // the names alone, without a look at the disk.
    EXPECT_EQ(locale.GetResourceDllPath(0x411).value_or(""),
              (temp.path() / "Apps" / "Sample" / "resources" / "resTSTJPN.so").string());
}

TEST(CodePageDialog, OnlyFalseInAnyCaseSwitchesItOff) {
    // These two checks need the key to be absent, so they have to run before it is created below.
    EXPECT_TRUE(QVR::CKOLocale::IsCodePageDlgEnabled()) << "no key";
    EXPECT_FALSE(QVR::CKOLocale::SetCodePageDlg(FALSE)) << "the key is not created";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnolabs\\Ferravel\\QVR\\QVRSDK", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const struct {
        const char* value;
        BOOL enabled;
    } rows[] = {{"FALSE", FALSE}, {"false", FALSE}, {"FaLsE", FALSE}, {"no", TRUE}, {"TRUE", TRUE}};
    for (const auto& row : rows) {
        ASSERT_TRUE(QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, QVR::sdkSettingsKey, "DisplayCodePageDlg",
                                             row.value));
        EXPECT_EQ(QVR::CKOLocale::IsCodePageDlgEnabled(), row.enabled) << row.value;
    }
    // The last row left the value at TRUE, so a dialog switched off afterwards proves that this
    // call wrote it.
    EXPECT_TRUE(QVR::CKOLocale::SetCodePageDlg(FALSE));
    EXPECT_FALSE(QVR::CKOLocale::IsCodePageDlgEnabled());
    EXPECT_TRUE(QVR::CKOLocale::SetCodePageDlg(TRUE));
    EXPECT_TRUE(QVR::CKOLocale::IsCodePageDlgEnabled());
}

} // namespace
