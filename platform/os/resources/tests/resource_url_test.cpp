#include <gtest/gtest.h>

#include "fixture_driver.h"
#include "os/resource_error.h"
#include "os/resource_module.h"
#include "os/resource_url.h"
#include "testsupport/process.h"

namespace tessaly::os {
namespace {

const std::string self = currentModuleFileName();

// One segment after the module means an RT_HTML resource, two mean type and name. Digits become a
// numeric id, so "106" equals 106 and not the text. The scheme is matched without case, and the
// query comes back without its question mark.
TEST(ResourceUrl, SplitsEveryForm) {
    const struct {
        std::string url;
        ResourceId type;
        ResourceId name;
        std::string query;
    } cases[] = {
        {"res://" + self + "/xml/106", "XML", 106, ""},
        {"res://" + self + "/xml/\"{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}-EMBED\"", "XML",
         "\"{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}-EMBED\"", ""},
        {"res://" + self + "/DODUDAVER.ODA", RT_HTML, "DODUDAVER.ODA", ""},
        {"res://" + self + "/302", RT_HTML, 302, ""},
        {"RES://" + self + "/301?RegisterName=flow1&WindowHandle=42", RT_HTML, 301,
         "RegisterName=flow1&WindowHandle=42"},
    };
    for (const auto& c : cases) {
        const auto url = parseResourceUrl(c.url);
        EXPECT_EQ(url.modulePath, self) << c.url;
        EXPECT_EQ(url.type, c.type) << c.url;
        EXPECT_EQ(url.name, c.name) << c.url;
        EXPECT_EQ(url.query, c.query) << c.url;
    }
}

TEST(ResourceUrl, BadUrlsAreRefusedWithTheirCode) {
    const struct {
        std::string url;
        HRESULT code;
    } cases[] = {
        {"http://localhost/x", RESOURCE_E_INVALIDURL},
        {"res://", RESOURCE_E_INVALIDURL},
        {"res://" + self + "/", RESOURCE_E_INVALIDURL},
        {"res:///nonexistent/module.so/xml/106", RESOURCE_E_URLNOTFOUND},
        {"res://" + self + "/a/b/c", RESOURCE_E_URLNOTFOUND},
        {"res://" + self + "/xml/107", RESOURCE_E_NAMENOTFOUND},
        {"res://" + self + "/png/1", RESOURCE_E_TYPENOTFOUND},
    };
    for (const auto& c : cases) {
        try {
            loadResourceUrl(c.url);
            // ADD_FAILURE does not leave the test, so the remaining URLs are still tried.
            ADD_FAILURE() << c.url;
        } catch (const ResourceError& e) {
            EXPECT_EQ(e.code(), c.code) << c.url;
        }
    }
}

// A library finds its own file and resolves URLs into it, as drivers build them for their templates.
TEST(ResourceUrl, ASharedLibraryNamesItsOwnFile) {
    const std::string driver = fixtureDriverModule();
    EXPECT_TRUE(driver.ends_with("/libos-resources-test-driver.so")) << driver;
    // Code inside the library must get the library's path, not that of the program that loaded it.
    EXPECT_NE(driver, self);
    EXPECT_EQ(loadResourceUrl("res://" + driver + "/xml/\"{633C601E-E6CC-4406-A176-576066A00F43}-EMBED\""),
              "<profile kind=\"driver\"/>");
}

// Another process resolves URLs that name this test program's module file.
TEST(ResourceUrl, AnotherProcessReadsTheModuleFile) {
    // The first two URLs differ just in how the quotes are written: %22 must be unescaped before
    // the name is looked up.
    const auto result = tessaly::testing::runProcess({
        TESSALY_RES_URL_READER,
        "res://" + self + "/xml/\"{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}-EMBED\"",
        "res://" + self + "/xml/%22{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}-EMBED%22",
        "res://" + self + "/DODUDAVER.ODA",
        "res://" + self + "/302?RegisterName=x",
        "res://" + self + "/xml/999",
    });
    // The reader catches each ResourceError and goes on, so the exit code is 0 although the last
    // URL fails. Its line shows the HRESULT form of Win32 error 1814 (0x716), resource name not
    // found.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "<profile kind=\"embed\"/>\n"
                          "<profile kind=\"embed\"/>\n"
                          "LOGO\n"
                          "<html><body>settings</body></html>\n"
                          "error 80070716\n");
}

} // namespace
} // namespace tessaly::os
