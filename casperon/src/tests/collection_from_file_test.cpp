// A collection opened from another data file, and the failed calls into other components, with the stand-in
// collections library loaded in this process.
#include <gtest/gtest.h>

#include <filesystem>

#include "application/varno_casperon.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com_fixture.h"
#include "creation_error.h"
#include "data_files.h"
#include "framework/folders.h"
#include "standin_collections.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;

class CollectionFromFile : public testing::ApartmentTest {
protected:
    void SetUp() override {
        testing::ApartmentTest::SetUp();
        testing::ClearRegistryKeys();
        testing::RegisterStandInCollections();
        // This is the source name that ExpectChain looks for in the entries after the first.
        testing::SetRegistryString(HKEY_CLASSES_ROOT, "CLSID\\{3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C}\\ProgID",
                                   "", "XBSDK.VarnoCasperon.1");
        application = std::make_unique<CComObjectGlobal<CVarnoCasperon>>();
    }
    void TearDown() override {
        // The application holds COM objects and must be destroyed before the apartment is closed.
        application.reset();
        testing::ApartmentTest::TearDown();
    }
    std::string Xml(std::u16string_view path) {
        CComBSTR xml;
        application->Document().GetNodeXml(path, &xml);
        return xml.utf8();
    }

    // A data file of the data folder holding the copier collection "theirs", opened as that collection.
    HRESULT OpenTheirs(const char* fileName, CComPtr<IDispatch>& opened) {
        // The path is kept in the fixture because the tests need it later, for the expected
        // loadedfrom attribute and for removing the file.
        file = fs::path(QVR::GetDataFolder()) / fileName;
        testing::WriteDataFile(file, R"(<casperon version="3.2.10.0"><copiers name="theirs"/></casperon>)");
        // The pointer's address is passed out below, so a reference still held in it would be lost
        // without this.
        opened.Release();
        return application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"theirs"),
                                           CComVariant(tessaly::com::toUtf16(file.string()).c_str()),
                                           &opened);
    }

    std::unique_ptr<CComObjectGlobal<CVarnoCasperon>> application;
    fs::path file;
};

TEST_F(CollectionFromFile, IsBoundToANewElementOfItsNameAndLoadedFromTheFile) {
    CComPtr<IDispatch> opened;
    ASSERT_EQ(OpenTheirs("other copiers.dat", opened), S_OK);
    CComPtr<IVarnoXBCopiers> copiers;
    EXPECT_EQ(opened->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers)), S_OK);
    // The element is new in the application's document: it takes the name asked for and records
    // the file's full path and the mode.
    EXPECT_EQ(Xml(uR"(/casperon/copiers[@name="theirs"])"),
              R"(<copiers name="theirs" loadedfrom=")" + file.string() + R"(" mode="1"/>)");
    EXPECT_EQ(application->IsXBObjectRegistered(CComBSTR(u"theirs")), S_OK);

    // Opened again, the registered collection is the answer.
    CComPtr<IDispatch> again;
    ASSERT_EQ(OpenTheirs("other copiers.dat", again), S_OK);
    // The same pointer shows that the second call made no new object, although the file had been
    // written again.
    EXPECT_EQ(again.p, opened.p);
    fs::remove(file);
}

// The stand-in's own entry, then the application's.
void ExpectChain(const std::vector<std::string>& expected) {
    const auto chain = testing::ErrorChain();
    std::string texts;
    for (const auto& entry : chain)
        texts += "[" + entry.source + "] " + entry.description + "\n";
    // The sizes must agree before the loop below uses the same index for both lists; on a mismatch
    // the collected texts show the full chain.
    ASSERT_EQ(chain.size(), expected.size()) << texts;
    EXPECT_EQ(chain.front().source, "StandIn.Collections");
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(chain[i].description.find(expected[i]), 0u) << chain[i].description;
    for (std::size_t i = 1; i < chain.size(); ++i)
        EXPECT_EQ(chain[i].source, "XBSDK.VarnoCasperon.1");
}

TEST_F(CollectionFromFile, ALoadThatTheCollectionRefusesCarriesItsErrorFirst) {
    CComPtr<IDispatch> opened;
    // Apart from the file name, the call is the one that succeeds in the test above. The
    // collection's own code comes back, and the pointer stays empty.
    EXPECT_EQ(OpenTheirs("refused copiers.dat", opened), STG_E_ACCESSDENIED);
    EXPECT_FALSE(opened);
    ASSERT_NO_FATAL_FAILURE(ExpectChain({"The stand-in copier list refuses this file.",
                                         "IVarnoCasperon::CreateInstance Failed!", "Access Denied."}));
    fs::remove(file);
}

TEST_F(CollectionFromFile, ACreationThatTheClassObjectRefusesCarriesItsErrorFirst) {
    CComPtr<IDispatch> created;
    // The empty third argument names no file, so the failure comes from the creation and not from
    // a load.
    EXPECT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"unmade"),
                                          CComVariant(), &created),
              E_FAIL);
    ASSERT_NO_FATAL_FAILURE(ExpectChain({"The stand-in class object refuses to create.",
                                         "IVarnoCasperon::CreateInstance Failed!", "Unspecified error"}));
}

TEST_F(CollectionFromFile, ASaveWhoseFlowsRefuseToPersistCarriesTheirErrorFirst) {
    // The refuse attribute is put into the document itself, so the flows element is there before
    // Save comes to it.
    ASSERT_EQ(application->Document().ReplaceContent(
                  uR"(<casperon version="3.2.10.0"><flows name="flows" refuse="persist"/></casperon>)"),
              S_OK);
    const fs::path data = fs::path(QVR::GetDataFolder()) / "XbTool.dat";
    EXPECT_EQ(application->Save(CComVariant(tessaly::com::toUtf16(data.string()).c_str()), VARIANT_FALSE),
              E_FAIL);
    // A failed save must not leave a data file behind.
    EXPECT_FALSE(fs::exists(data));
    // This chain has two entries, without the line naming the failed method that CreateInstance
    // adds.
    ASSERT_NO_FATAL_FAILURE(ExpectChain({"The stand-in flows refuse to persist.", "Unspecified error"}));
}

TEST_F(CollectionFromFile, ServicesThatTheirClassObjectRefusesCarryItsErrorFirst) {
    testing::RegisterRefusingStandInServices();
    // The default services need the host identifier and the adapters' ProgID. With both present,
    // the failure can come from the refusing class object and not from building the document.
    testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID", "0a1b2c3d4e5f");
    testing::RegisterAdaptersProgId();
    CComPtr<IVarnoXBServices> services;
    EXPECT_EQ(application->get_Services(&services), E_FAIL);
    EXPECT_FALSE(services);
    ASSERT_NO_FATAL_FAILURE(
        ExpectChain({"The stand-in class object refuses to create.", "Unspecified error"}));
}

} // namespace
} // namespace casperon
