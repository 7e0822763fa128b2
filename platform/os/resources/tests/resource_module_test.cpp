/*
 * Checks that resources built into a module file are found by type, name and language, and that
 * missing or damaged ones give distinct error codes. The running test program is its own fixture:
 * currentModuleFileName() names it, ResourceModule::open reads it, and find or load looks into it.
 * A missing resource is an empty result from find but a ResourceError from load. Broken modules
 * are made from the program's own bytes with readFile and writeTemp, and openFailure turns the
 * outcome into a code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "os/message_table.h"
#include "os/resource_error.h"
#include "os/resource_module.h"

namespace tessaly::os {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so the file is flushed and closed before the path is returned. An
// existing file of that name is truncated, which ReadsAChangedFileAgain relies on.
std::string writeTemp(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// S_OK stands for "opened without an error", so a damaged file that is accepted shows up as a
// mismatch in the caller.
HRESULT openFailure(const std::string& path) {
    try {
        ResourceModule::open(path);
    } catch (const ResourceError& e) {
        return e.code();
    }
    return S_OK;
}

TEST(ResourceModule, FindsResourcesByNumberAndByNameWithoutCase) {
    const auto module = ResourceModule::open(currentModuleFileName());
    const auto xml = module->find("xml", 106);
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->data.starts_with("<profiles>\r\n\t<profile"));
    EXPECT_EQ(xml->language, 1033);
    EXPECT_EQ(module->load("XML", "{6949d4e8-7de0-42d1-8b53-ed991dbe3cad}-embed").data,
              "<profile kind=\"embed\"/>");
    EXPECT_EQ(module->load(RT_HTML, "DODUDAVER.ODA").data, "LOGO");
    // A name of "#" and digits means the numeric id, here 302.
    EXPECT_EQ(module->load(RT_HTML, "#302").data, "<html><body>settings</body></html>");
}

TEST(ResourceModule, LanguagesFallBackAsTheyShould) {
    const auto module = ResourceModule::open(currentModuleFileName());
    // The low ten bits of a language id are the primary language: 0x0809 and 0x0409 (1033) both
    // give 0x09, while 0x0411 gives 0x11.
    EXPECT_TRUE(module->find(RT_HTML, 302, 0x0809)); // same primary language
    EXPECT_FALSE(module->find(RT_HTML, 302, 0x0411));
    EXPECT_TRUE(module->find(RT_HTML, 302, 0)); // neutral takes any
}

TEST(ResourceModule, MissingResourcesAreReportedByKind) {
    const auto module = ResourceModule::open(currentModuleFileName());
    EXPECT_FALSE(module->find("XML", 107));
    try {
        module->load("XML", 107);
        FAIL();
    } catch (const ResourceError& e) {
        EXPECT_EQ(e.code(), RESOURCE_E_NAMENOTFOUND);
    }
    try {
        // No PNG resource exists at all, so the type is reported; above, the type XML exists and
        // just the name 107 is absent.
        module->load("PNG", 1);
        FAIL();
    } catch (const ResourceError& e) {
        EXPECT_EQ(e.code(), RESOURCE_E_TYPENOTFOUND);
    }
}

TEST(ResourceModule, TablesOfTheModule) {
    const auto module = ResourceModule::open(currentModuleFileName());
    EXPECT_EQ(findModuleMessage(*module, 0x42152022), "%1\r\n");
    EXPECT_EQ(findModuleMessage(*module, 0x42152023), std::nullopt);
    EXPECT_EQ(findModuleString(*module, 746), "Tessaly Lite ");
    EXPECT_EQ(findModuleString(*module, 10104), "Localization Error");
}

TEST(ResourceModule, FilesThatAreNoModulesAreRefused) {
    // Every copy of the magic is changed: the library's own constant is one of them.
    const std::string self = readFile(currentModuleFileName());
    std::string damaged = self, noMagic = self;
    // The search runs over the unchanged bytes, so both copies are altered at the same offsets.
    // The size's high byte becomes 0x7F, which makes it at least 2130706432.
    for (auto at = self.find("TSLYRES1"); at != std::string::npos; at = self.find("TSLYRES1", at + 1)) {
        damaged[at + 11] = '\x7F'; // blob size beyond the section
        noMagic[at] = 'X';
    }
    // Were the magic not found, both copies would equal the original and the last two cases would
    // prove nothing.
    ASSERT_NE(damaged, self);

    const struct {
        std::string path;
        HRESULT code;
    } cases[] = {
        {"/nonexistent/module.so", RESOURCE_E_FILENOTFOUND},
        {writeTemp("plain.xml", "<casperon version=\"8.3\"/>"), RESOURCE_E_BADFORMAT},
        {writeTemp("empty.so", ""), RESOURCE_E_BADFORMAT},
        {writeTemp("truncated.so", self.substr(0, 4096)), RESOURCE_E_BADFORMAT},
        {writeTemp("damaged.so", damaged), RESOURCE_E_BADFORMAT},
        {writeTemp("nomagic.so", noMagic), RESOURCE_E_BADFORMAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openFailure(c.path), c.code) << c.path;
}

// Having no resources is no format error: the open succeeds and lookups come back empty.
TEST(ResourceModule, AModuleWithoutResourcesHasNone) {
    const auto module = ResourceModule::open(TESSALY_RES_URL_READER);
    EXPECT_FALSE(module->find(RT_VERSION, 1));
}

// The path stays the same while its content changes, so the second open must not answer from what
// the first one read.
TEST(ResourceModule, ReadsAChangedFileAgain) {
    const std::string copy = writeTemp("copy.so", readFile(TESSALY_LANGUAGE_MODULE));
    EXPECT_TRUE(findModuleString(*ResourceModule::open(copy), 747));
    writeTemp("copy.so", readFile(TESSALY_RES_URL_READER));
    EXPECT_FALSE(findModuleString(*ResourceModule::open(copy), 747));
}

} // namespace
} // namespace tessaly::os
