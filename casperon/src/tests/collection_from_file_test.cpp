// A collection opened from another data file, with the stand-in collections library loaded in this process.
#include <gtest/gtest.h>

#include <filesystem>

#include "application/varno_casperon.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com_fixture.h"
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
        application = std::make_unique<CComObjectGlobal<CVarnoCasperon>>();
    }
    void TearDown() override {
        application.reset();
        testing::ApartmentTest::TearDown();
    }
    std::string Xml(std::u16string_view path) {
        CComBSTR xml;
        application->Document().GetNodeXml(path, &xml);
        return xml.utf8();
    }

    std::unique_ptr<CComObjectGlobal<CVarnoCasperon>> application;
};

TEST_F(CollectionFromFile, IsBoundToANewElementOfItsNameAndLoadedFromTheFile) {
    const fs::path file = fs::path(QVR::GetDataFolder()) / "other copiers.dat";
    testing::WriteDataFile(file, R"(<casperon version="3.2.10.0"><copiers name="theirs"/></casperon>)");
    CComPtr<IDispatch> opened;
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"theirs"),
                                          CComVariant(tessaly::com::toUtf16(file.string()).c_str()), &opened),
              S_OK);
    CComPtr<IVarnoXBCopiers> copiers;
    EXPECT_EQ(opened->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers)), S_OK);
    EXPECT_EQ(Xml(uR"(/casperon/copiers[@name="theirs"])"),
              R"(<copiers name="theirs" loadedfrom=")" + file.string() + R"(" mode="1"/>)");
    EXPECT_EQ(application->IsXBObjectRegistered(CComBSTR(u"theirs")), S_OK);

    // Opened again, the registered collection is the answer.
    CComPtr<IDispatch> again;
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"theirs"),
                                          CComVariant(tessaly::com::toUtf16(file.string()).c_str()), &again),
              S_OK);
    EXPECT_EQ(again.p, opened.p);
    fs::remove(file);
}

} // namespace
} // namespace casperon
