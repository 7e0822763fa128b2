// The library's texts come from the language module of the UI language chosen as the library loads, here
// one built for the test, in a resources folder of the test's own.
#include <filesystem>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "framework/locale.h"
#include "framework/registry_string.h"
#include "os/folders.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

namespace fs = std::filesystem;

// Before the library loads: Estonian as the UI language, with its module in a folder of the test's own.
class LanguageModule : public UlvenicTest {
protected:
    static void SetUpTestSuite() {
        static tessaly::os::PrivateTempFolder resources;
        fs::copy_file(tessaly::os::installationFolder() / "resources" / "resVIZETI.so",
                      resources.path() / "resVIZETI.so");
        HKEY common = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, CComBSTR(QVR::commonSettingsKey), &common), ERROR_SUCCESS);
        RegCloseKey(common);
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"ResourcesLocation", resources.path().string()},
              {"ResourceLocale", "425"}})
            ASSERT_TRUE(QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, QVR::commonSettingsKey, name, value));
        UlvenicTest::SetUpTestSuite();
    }
};

TEST_F(LanguageModule, GivesTheTextsOfTheReports) {
    CComPtr<IVarnoXBPropertyBag> bag;
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBPropertyBag, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IVarnoXBPropertyBag, reinterpret_cast<void**>(&bag)),
              S_OK);
    EXPECT_EQ(bag->WriteProperty(CComBSTR(u""), CComVariant(1), qvrPropFilterType_EXACT),
              TLB_QVR_E_EMPTY_NAME);
    const std::string description = TakeErrorDescription();
    EXPECT_NE(description.find("ETI text of an empty name"), std::string::npos) << description;
    // A code the language module lacks keeps the library's own text.
    EXPECT_EQ(bag->WriteProperty(CComBSTR(u"name"), CComVariant(), qvrPropFilterType_EXACT),
              TLB_QVR_E_EMPTY_VALUE);
    EXPECT_NE(TakeErrorDescription().find("Value cannot be empty"), std::string::npos);
}

} // namespace
} // namespace ulvenic::testing
