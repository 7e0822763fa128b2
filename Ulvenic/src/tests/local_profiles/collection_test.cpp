// A local profiles collection of this process on a document of the test, below the test's application
// object: what it refuses before it looks at the document, and an export without a flows collection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "XBSDKLib.h"
#include "framework/class_factory.h"
#include "local_profiles/local_profiles.h"
#include "profile/create_profile_object.h"
#include "test_application.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

using Codes = std::vector<std::string>;

class Collection : public UlvenicTest {
protected:
    void SetUp() override {
        UlvenicTest::SetUp();
        Load(R"(<casperon version="3.2.10.0"><profiles name="mine"/><profiledata/><flows/><copiers><copier>)"
             R"(<profiles><profile name="on copier" opcode="ADD"><properties/></profile></profiles>)"
             "</copier></copiers></casperon>");
        application = MakeTestApplication({u"ftp"});
        ASSERT_EQ(QVR::CXBClassFactory<CVarnoXBLocalProfiles>::CreateXBObject(
                      root, CComBSTR(u"/casperon/profiles[@name='mine']"), application, FALSE,
                      IID_IVarnoXBProfiles, reinterpret_cast<void**>(&mine)),
                  S_OK);
    }
    void TearDown() override {
        mine.Release();
        application.Release();
        UlvenicTest::TearDown();
    }
    CComPtr<IVarnoXBProfile> Profile(ProfileKind kind, const char16_t* path) {
        CComPtr<IVarnoXBProfile> profile;
        EXPECT_EQ(CreateProfileObject(kind, mine, root, CComBSTR(path), &profile), S_OK);
        return profile;
    }

    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBProfiles> mine;
};

TEST_F(Collection, ACopierProfileIsNoLocalProfile) {
    const auto copier = Profile(ProfileKind::Copier, u"/casperon/copiers/copier/profiles/profile");
    const std::string before = Xml("/casperon");
    EXPECT_EQ(mine->Add(copier, VARIANT_FALSE), E_INVALIDARG);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x82151015", "0x82151018"}));
    EXPECT_EQ(mine->Copy(copier, CComBSTR(u"Copy"), VARIANT_FALSE, CComVariant()), E_INVALIDARG);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x82151015", "0x82151021"}));
    EXPECT_EQ(Xml("/casperon"), before);
}

TEST_F(Collection, NoProfileOrNoOutPointer) {
    EXPECT_EQ(mine->Add(nullptr, VARIANT_FALSE), E_INVALIDARG);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80070057", "0x82151018"}));
    EXPECT_EQ(mine->Copy(nullptr, CComBSTR(u"x"), VARIANT_FALSE, CComVariant()), E_INVALIDARG);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80070057", "0x82151021"}));
    EXPECT_EQ(mine->get_Item(CComVariant(1), nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003"}));
    EXPECT_EQ(mine->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003", "0x82151013"}));
    EXPECT_EQ(mine->get__NewEnum(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003", "0x82151014"}));
    EXPECT_EQ(mine->get_Parent(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003"}));
    EXPECT_EQ(mine->Save(nullptr, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80070057", "0x8215101f"}));
}

TEST_F(Collection, TheParentIsTheApplicationObject) {
    CComPtr<IDispatch> parent;
    ASSERT_EQ(mine->get_Parent(&parent), S_OK);
    CComPtr<IVarnoCasperon> asApplication;
    ASSERT_EQ(parent->QueryInterface(&asApplication), S_OK);
    EXPECT_EQ(asApplication.p, application.p);
}

TEST_F(Collection, AnExportWithoutTheFlowsCollectionFailsAndWritesNothing) {
    ASSERT_EQ(mine->New(CComBSTR(u"Alpha"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()), S_OK);
    const std::string file = std::string(std::getenv("TESSALY_ROOT")) + "/mine.dat";
    EXPECT_EQ(mine->Save(CComBSTR(std::string_view(file)), VARIANT_FALSE), TLB_QVR_E_SAVEFAILED);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x82151000", "0x8215100f", "0x8215101f"}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace ulvenic::testing
