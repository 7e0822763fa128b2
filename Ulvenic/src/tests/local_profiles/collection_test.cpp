// A local profiles collection of this process on a document of the test, below the test's application
// object: what it refuses before it looks at the document, an export without a flows collection, and
// imports into documents that lack a container or whose load walk fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "XBSDKLib.h"
#include "com/guidtext.h"
#include "com/persist.h"
#include "data_files.h"
#include "framework/class_factory.h"
#include "framework/folders.h"
#include "framework/registry_string.h"
#include "kortaval/flow_classes.h"
#include "local_profiles/local_profiles.h"
#include "profile/create_profile_object.h"
#include "test_application.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

using Codes = std::vector<std::string>;

// Holds an empty local collection "mine" below a test application. The document also has a copier
// with a profile of its own, which serves as the profile of the wrong kind.
class Collection : public UlvenicTest {
protected:
    void SetUp() override {
        UlvenicTest::SetUp();
        // Has to exist before Make, which passes it to the collection as its parent.
        application = MakeTestApplication({u"ftp"});
        ASSERT_NO_FATAL_FAILURE(Make(
            R"(<casperon version="3.2.10.0"><profiles name="mine"/><profiledata/><flows/><copiers><copier>)"
            R"(<profiles><profile name="on copier" opcode="ADD"><properties/></profile></profiles>)"
            "</copier></copiers></casperon>"));
    }
    // The collection "mine" of that document.
    void Make(std::string_view xml) {
        // Make is called again by tests that need another document. The old collection must be
        // released first, both because it belongs to the replaced content and because the pointer
        // is filled anew through its address.
        mine.Release();
        ASSERT_NO_FATAL_FAILURE(Load(xml));
        ASSERT_EQ(QVR::CXBClassFactory<CVarnoXBLocalProfiles>::CreateXBObject(
                      root, CComBSTR(u"/casperon/profiles[@name='mine']"), application, FALSE,
                      IID_IVarnoXBProfiles, reinterpret_cast<void**>(&mine)),
                  S_OK);
    }
    // Goes through IPersistFile, as a client's import would, and returns the result for the test
    // to judge.
    HRESULT LoadFile(const std::filesystem::path& file) {
        CComPtr<IPersistFile> persist;
        EXPECT_EQ(mine->QueryInterface(&persist), S_OK);
        return persist->Load(CComBSTR(std::string_view(file.string())), STGM_WRITE);
    }
    void TearDown() override {
        // Released from the inside out: the collection, then its parent, then what the base class
        // holds.
        mine.Release();
        application.Release();
        UlvenicTest::TearDown();
    }
    // Makes a profile object for the element at path, with "mine" as its parent whatever the kind.
    CComPtr<IVarnoXBProfile> Profile(ProfileKind kind, const char16_t* path) {
        CComPtr<IVarnoXBProfile> profile;
        EXPECT_EQ(CreateProfileObject(kind, mine, root, CComBSTR(path), &profile), S_OK);
        return profile;
    }

    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBProfiles> mine;
};

TEST_F(Collection, ACopierProfileIsNoLocalProfile) {
    // Its parent is "mine" like that of a local profile, so the refusal below has to come from the
    // copier kind or from where its element lies.
    const auto copier = Profile(ProfileKind::Copier, u"/casperon/copiers/copier/profiles/profile");
    const std::string before = Xml("/casperon");
    EXPECT_EQ(mine->Add(copier, VARIANT_FALSE), E_INVALIDARG);
    // The first code gives the cause and the second belongs to the method: 0x82151018 goes with
    // Add and 0x82151021 with Copy, here and in the next test.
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
    // get_Item and get_Parent report the bare cause, while get_Count and get__NewEnum add a code
    // of their own behind it.
    EXPECT_EQ(mine->get_Item(CComVariant(1), nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003"}));
    EXPECT_EQ(mine->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003", "0x82151013"}));
    EXPECT_EQ(mine->get__NewEnum(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003", "0x82151014"}));
    EXPECT_EQ(mine->get_Parent(nullptr), E_POINTER);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80004003"}));
    // A missing file name is a bad argument, unlike the missing out pointers above, which give
    // E_POINTER.
    EXPECT_EQ(mine->Save(nullptr, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x80070057", "0x8215101f"}));
}

TEST_F(Collection, TheParentIsTheApplicationObject) {
    CComPtr<IDispatch> parent;
    ASSERT_EQ(mine->get_Parent(&parent), S_OK);
    CComPtr<IVarnoCasperon> asApplication;
    ASSERT_EQ(parent->QueryInterface(&asApplication), S_OK);
    // Both sides are pointers to the same interface. The IDispatch pointer itself could differ
    // even for the same object.
    EXPECT_EQ(asApplication.p, application.p);
}

TEST_F(Collection, AnExportWithoutTheFlowsCollectionFailsAndWritesNothing) {
    // Gives the export something to write, so that it does not end early for want of a profile.
    ASSERT_EQ(mine->New(CComBSTR(u"Alpha"), qvrProfileType_Desktop, VARIANT_FALSE, CComVariant()), S_OK);
    const std::string file = std::string(std::getenv("TESSALY_ROOT")) + "/mine.dat";
    EXPECT_EQ(mine->Save(CComBSTR(std::string_view(file)), VARIANT_FALSE), TLB_QVR_E_SAVEFAILED);
    // The report runs from the inner cause to the outer step; its last code is the one Save also
    // adds for a missing name.
    EXPECT_EQ(ErrorCodes(), (Codes{"0x82151000", "0x8215100f", "0x8215101f"}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A class of the flow category in the test's class database, and the FTP root with the folder "scans".
class Import : public Collection {
protected:
    void SetUp() override {
        Collection::SetUp();
        using Value = std::pair<std::string, std::string>;
        // Each pair is a key and its default value. The first leads from the program identifier
        // used in the file to the class, the second lists the class under the flow category, where
        // the presence of the key is what counts and the value stays empty.
        for (const auto& [key, value] :
             {Value{"Test.ImportedFlow\\CLSID", kFlowClass},
              Value{std::string("CLSID\\") + kFlowClass + "\\Implemented Categories\\" +
                        tessaly::com::formatGuid(CATID_VarnoXBFlow),
                    ""}}) {
            HKEY created = nullptr;
            ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key)), &created),
                      ERROR_SUCCESS);
            RegCloseKey(created);
            ASSERT_TRUE(QVR::WriteRegistryString(HKEY_CLASSES_ROOT, key, "", value));
        }
        // The profile below names this folder in its scandir property.
        std::filesystem::create_directories(std::filesystem::path(QVR::GetFtpRootFolder()) / "scans");
        file = std::filesystem::path(std::getenv("TESSALY_ROOT")) / "import.dat";
        // The flow value's text is kFlow, the id of the flow that the same file carries, so the
        // reference and its target arrive together.
        const std::string profile =
            R"(<profile name="Scan" profiletype="DESKTOP"><properties><property name="flow" type="OBJECT">)"
            R"(<value progid="XBSDK.VarnoXBFlowHandler" objectref="/casperon/flows/flow[@id='%id%']">)" +
            std::string(kFlow) +
            R"(</value></property><property name="scandir" type="STRING"><value>scans</value></property>)"
            "</properties></profile>";
        ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(
            file, R"(<casperon version="3.2"><profiles name="mine"><profileitem name="Scan"/></profiles>)"
                  "<profiledata>" +
                      profile + R"(</profiledata><flows><flow progid="Test.ImportedFlow" id=")" + kFlow +
                      R"("><flowdata/><count persist="false"/></flow></flows></casperon>)"));
    }

    // The class and the flow instance differ in the last digit only, 0 and 1.
    static constexpr char kFlowClass[] = "{0C8E2D41-6A7B-4F93-8D15-2B3C4D5E6F70}";
    static constexpr char kFlow[] = "{0C8E2D41-6A7B-4F93-8D15-2B3C4D5E6F71}";
    std::filesystem::path file;
};

TEST_F(Import, ADocumentWithoutFlowsTakesTheFilesFlowsElement) {
    // Replaces the document of SetUp by one without a flows element, which the import then has to
    // bring along.
    ASSERT_NO_FATAL_FAILURE(
        Make(R"(<casperon version="3.2.10.0"><profiles name="mine"/><profiledata/></casperon>)"));
    ASSERT_EQ(LoadFile(file), S_OK);
    EXPECT_EQ(Xml("/casperon/flows/flow/@id"), std::string("id=\"") + kFlow + "\"");
    EXPECT_EQ(Xml("/casperon/profiledata/profile/@name"), "name=\"Scan\"");
    EXPECT_EQ(Xml("/casperon/profiles/profileitem/@name"), "name=\"Scan\"");
    // The collection object itself has to see the import, not just the document.
    LONG count = 0;
    EXPECT_EQ(mine->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(Import, AFailingLoadWalkTakesTheImportBack) {
    // The thing element names a class that the fixture does not register, its last digit being F
    // where the flow class has 0. That makes the load walk fail after the file itself has been
    // found good.
    const std::string xml =
        R"(<casperon version="3.2.10.0" pid="7"><profiles name="mine"/><profiledata/><flows/>)"
        R"(<thing GUID="{0C8E2D41-6A7B-4F93-8D15-2B3C4D5E6F7F}"/></casperon>)";
    ASSERT_NO_FATAL_FAILURE(Make(xml));
    // The text includes the pid attribute, so a process stamp left behind by the failed load would
    // show in the comparison.
    const std::string before = Xml("/casperon");
    EXPECT_EQ(LoadFile(file), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Xml("/casperon"), before);
    CComPtr<IPersistFile> persist;
    ASSERT_EQ(mine->QueryInterface(&persist), S_OK);
    LPOLESTR name = nullptr;
    // A failed load must not leave its file as the collection's current one.
    EXPECT_EQ(persist->GetCurFile(&name), E_FAIL);
}

} // namespace
} // namespace ulvenic::testing
