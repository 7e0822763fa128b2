/*
 * Checks the version resource of this program and of a language module against
 * TESSALY_PROJECT_VERSION, then the refusal of absent or shortened data. VersionInfo::read takes a
 * module file, while the constructor takes the raw RT_VERSION bytes.
 */
#include <gtest/gtest.h>

#include "os/resource_error.h"
#include "os/resource_module.h"
#include "os/version_info.h"

namespace tessaly::os {
namespace {

// Parts the text does not give stay 0: "8.3" yields 8 and 3, then zeros.
VersionInfo::Version projectVersion() {
    VersionInfo::Version v{};
    std::string_view text = TESSALY_PROJECT_VERSION;
    for (auto& part : v) {
        const auto dot = text.find('.');
        part = static_cast<WORD>(std::stoi(std::string(text.substr(0, dot))));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return v;
}

TEST(VersionInfo, OfThisModule) {
    const auto info = VersionInfo::read(currentModuleFileName());
    EXPECT_EQ(info.fileVersion(), projectVersion());
    EXPECT_EQ(info.productVersion(), projectVersion());
    // The first part fills the upper 16 bits and the second the lower: 8.3 gives 0x00080003.
    EXPECT_EQ(VersionInfo::mostSignificant(info.fileVersion()),
              DWORD(projectVersion()[0]) << 16 | projectVersion()[1]);
    ASSERT_EQ(info.translations().size(), 1u);
    EXPECT_EQ(info.translations()[0], (std::pair<LANGID, WORD>{1033, 1200}));
    // The block name is the translation pair in hexadecimal: 1033 is 0409 and 1200 is 04B0. Its
    // case does not matter, as the next line shows.
    EXPECT_EQ(info.query("\\StringFileInfo\\040904B0\\ProductVersion"), TESSALY_PROJECT_VERSION);
    EXPECT_EQ(info.query("\\StringFileInfo\\040904b0\\FileDescription"), "Resources test");
    EXPECT_TRUE(info.value(1033, 1200, "CompanyName"));
    EXPECT_TRUE(info.value(1033, 1200, "LegalCopyright"));
    EXPECT_EQ(info.value(1033, 1252, "CompanyName"), std::nullopt);
    EXPECT_EQ(info.query("\\StringFileInfo\\040904B0\\NoSuchKey"), std::nullopt);
    // The translation pairs are binary, so query gives no text for them; translations() does.
    EXPECT_EQ(info.query("\\VarFileInfo\\Translation"), std::nullopt);
}

TEST(VersionInfo, OfAnotherModulesFile) {
    const auto info = VersionInfo::read(TESSALY_LANGUAGE_MODULE);
    EXPECT_EQ(info.productVersion(), projectVersion());
    EXPECT_EQ(info.translations()[0].first, 0x0407);
    EXPECT_EQ(info.value(0x0407, 1200, "OriginalFilename"), "resRSTDEU.so");
}

TEST(VersionInfo, MissingOrDamagedIsRefused) {
    EXPECT_THROW(VersionInfo::read(TESSALY_RES_URL_READER), ResourceError);
    const auto module = ResourceModule::open(currentModuleFileName());
    const std::string bytes(module->load(RT_VERSION, 1).data);
    // Even one missing byte must be noticed, as must data too short for its first fields.
    for (const std::size_t size : {std::size_t{0}, std::size_t{7}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_THROW(VersionInfo(std::string_view(bytes).substr(0, size)), ResourceError) << size;
}

} // namespace
} // namespace tessaly::os
