/*
 * Checks how a module's texts are replaced by those of a language module, a separate library found
 * by folder, prefix and language. Selecting a language puts its library in front of the module's
 * own resources, which still supply whatever the library lacks. A selection that fails leaves the
 * module's own texts in use.
 */
#include <gtest/gtest.h>

#include "os/language_module.h"

namespace tessaly::os {
namespace {

// The folder below is computed from this path, so this constant has to be defined first.
const std::string self = currentModuleFileName();
const std::string folder = defaultResourcesFolder(self);

TEST(LanguageModule, FileNamesFollowPrefixAndAbbreviation) {
    EXPECT_EQ(languageModuleFileName("VIZ", 0x0409), "resVIZENU.so");
    EXPECT_EQ(languageModuleFileName("RST", 0x0407), "resRSTDEU.so");
    EXPECT_EQ(languageModuleFileName("SFL", 0x0411), "resSFLJPN.so");
    EXPECT_EQ(languageModuleFileName("TOOLONG", 0x0409), std::nullopt);
    // 0x0001 names a primary language without a sublanguage, and no file name is made for it.
    EXPECT_EQ(languageModuleFileName("VIZ", 0x0001), std::nullopt);
    EXPECT_EQ(defaultResourcesFolder("/opt/apps/sample/Module"), "/opt/apps/sample/resources");
    EXPECT_EQ(folder + "/resRSTDEU.so", TESSALY_LANGUAGE_MODULE);
}

TEST(LanguageModule, TranslatedTextsWithFallBackToTheModule) {
    ModuleResources resources(self);
    ASSERT_TRUE(resources.selectLanguage(folder, "RST", 0x0407));
    EXPECT_EQ(resources.language(), 0x0407);
    EXPECT_EQ(resources.resourceModulePath(), TESSALY_LANGUAGE_MODULE);
    EXPECT_EQ(resources.message(0x8215043C), "FTP-Port %1!d! ist ungültig.\r\n");
    EXPECT_EQ(resources.string(747), "Profile werden gelöscht.\nBitte warten...");
    // What the language module lacks comes from the module itself.
    EXPECT_EQ(resources.message(0x42152022), "%1\r\n");
    EXPECT_EQ(resources.string(746), "Tessaly Lite ");
    EXPECT_TRUE(resources.find("XML", 106));
}

TEST(LanguageModule, AMissingLanguageLeavesTheModulesOwn) {
    ModuleResources resources(self);
    // Three ways to fail: no library for the language, no such folder, and a language that gives
    // no file name.
    EXPECT_FALSE(resources.selectLanguage(folder, "RST", 0x0411));
    EXPECT_FALSE(resources.selectLanguage("/nonexistent", "RST", 0x0407));
    EXPECT_FALSE(resources.selectLanguage(folder, "RST", 0x0001));
    // Zero means that no language module is selected.
    EXPECT_EQ(resources.language(), 0);
    EXPECT_EQ(resources.resourceModulePath(), self);
    EXPECT_EQ(resources.string(747), "Profile deletion is in progress. Please wait...");
}

} // namespace
} // namespace tessaly::os
