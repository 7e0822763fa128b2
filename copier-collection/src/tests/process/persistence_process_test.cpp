// A copier collection's data file: a collection opened from another data file through the application
// object, a list merged into a collection that has items, files that are refused with the document as it
// was, and a collection's own save as python3-olefile and xmllint read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "com/persist.h"
#include "copiers_process.h"
#include "data_files.h"
#include "process/saved_contents.h"

namespace quellin::testing {
namespace {

namespace fs = std::filesystem;

// Makes a failed comparison readable: E_FAIL shows as 0x80004005 and not as a negative decimal
// number.
std::string Hex(HRESULT hr) {
    std::ostringstream text;
    text << "0x" << std::hex << static_cast<std::uint32_t>(hr);
    return text.str();
}

// A failed query is recorded as a test failure and gives a null pointer; Load checks for that,
// while the tests that call through the result directly rely on success.
CComPtr<IPersistFile> PersistOf(IVarnoXBCopiers* collection) {
    CComPtr<IPersistFile> persist;
    EXPECT_EQ(collection->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    return persist;
}

// Returns the HRESULT unchecked, because S_FALSE and the refusal codes are results the tests
// compare. A missing interface becomes E_NOINTERFACE instead of a call through null.
HRESULT Load(IVarnoXBCopiers* collection, const fs::path& file) {
    const CComPtr<IPersistFile> persist = PersistOf(collection);
    return persist ? persist->Load(CComBSTR(std::string_view(file.string())), STGM_WRITE) : E_NOINTERFACE;
}

// Each test starts from a document with c7 in xbtools_Copiers and an empty list "mine", and writes
// its data files under a folder of their own. The files carry the version the running application
// reports, since a file of another release is refused.
class Persistence : public CopiersProcess {
protected:
    void SetUp() override {
        CopiersProcess::SetUp();
        files = fs::path(std::getenv("TESSALY_ROOT")) / "files";
        fs::create_directories(files);
        // The application's own c7 carries a mark a copy from a file would not.
        ASSERT_NO_FATAL_FAILURE(
            Document(CopierXml("192.0.2.7", PageText("copier_utf8.xml"), "id=\"c7\" mark=\"own\""),
                     CopiersXml("xbtools_Copiers", {"c7"}) + CopiersXml("mine", {})));
        // Document has started the server by now, so application can be asked; FileXml depends on
        // the version read here.
        CComBSTR text;
        ASSERT_EQ(application->get_Version(&text), S_OK);
        version = text.utf8();
    }

    // A data file of this release holding the copier elements and lists.
    std::string FileXml(std::string_view copierdata, std::string_view lists) const {
        // The lists are placed beside copierdata under the root, the same layout that Document
        // gives the server's own document.
        return "<casperon version=\"" + version + "\"><copierdata>" + std::string(copierdata) +
               "</copierdata>" + std::string(lists) + "</casperon>";
    }

    fs::path files;
    std::string version;
};

// The file's c7 has the id of the application's c7 but another address, 192.0.2.17. The id
// decides: the application's element stays and the imported list refers to it, while c8 is new and
// is brought in.
TEST_F(Persistence, ACollectionOpenedFromAnotherDataFileBringsItsCopiersAndKeepsThoseTheApplicationHas) {
    const fs::path file = files / "other.dat";
    ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(
        file, FileXml(MireltoCopier("192.0.2.17", "c7") + MireltoCopier("192.0.2.8", "c8") +
                          MireltoCopier("192.0.2.9", "c9"),
                      CopiersXml("imported", {"c7", "c8"}))));
    CComPtr<IDispatch> made;
    // The third argument names the data file; the document itself has no list called "imported".
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"imported"),
                                          CComVariant(CComBSTR(std::string_view(file.string()))), &made),
              S_OK)
        << casperon::testing::ErrorText();
    CComPtr<IVarnoXBCopiers> imported;
    ASSERT_EQ(made->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&imported)), S_OK);
    EXPECT_EQ(CountOf(imported), 2) << DocumentXml();
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(imported->get_Item(CComVariant(u"192.0.2.8"), &copier), S_OK);
    EXPECT_EQ(IpOf(copier), "192.0.2.8");
    EXPECT_TRUE(Exists("/casperon/copierdata/copier[@id='c7'][@mark='own'][@ip='192.0.2.7']"));
    // The second predicate counts among the copiers with id c7, so this finds a duplicate added
    // beside the first.
    EXPECT_FALSE(Exists("/casperon/copierdata/copier[@id='c7'][2]"));
    EXPECT_TRUE(Exists("/casperon/copierdata/copier[@id='c8']"));
    EXPECT_FALSE(Exists("/casperon/copierdata/copier[@id='c9']")) << "only what the list names";
    EXPECT_TRUE(Exists("/casperon/copiers[@name='xbtools_Copiers']/copieritem[@id='c7']"));

    // The same collection again is the one object, and its file is the one loaded.
    CComPtr<IDispatch> again;
    ASSERT_EQ(Create(u"XBSDK.VarnoXBCopiers", u"imported", again), S_OK);
    EXPECT_TRUE(again.IsEqualObject(made));
    LPOLESTR current = nullptr;
    // GetCurFile allocates the string and the caller has to free it with CoTaskMemFree.
    ASSERT_EQ(PersistOf(imported)->GetCurFile(&current), S_OK);
    EXPECT_EQ(tessaly::com::toUtf8(current), file.string());
    CoTaskMemFree(current);
    // Loading the file that is already the current one succeeds with S_FALSE, which tells it apart
    // from the S_OK of a load that did something.
    EXPECT_EQ(Load(imported, file), S_FALSE);
}

// Here the address decides: other7 has an unknown id but the address of the application's c7, so
// the list gets c7 in its place. The file's c8 is listed twice and becomes one item, which turns
// three file entries into two items.
TEST_F(Persistence, AListIsMergedIntoACollectionThatHasItemsAndACopierKnownByAddressKeepsItsElement) {
    const fs::path file = files / "mine.dat";
    ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(
        file, FileXml(MireltoCopier("192.0.2.7", "other7") + MireltoCopier("192.0.2.8", "c8"),
                      CopiersXml("mine", {"other7", "c8", "c8"}))));
    const CComPtr<IVarnoXBCopiers> mine = Collection(u"mine");
    ASSERT_TRUE(mine);
    ASSERT_EQ(Load(mine, file), S_OK) << casperon::testing::ErrorText();
    EXPECT_EQ(CountOf(mine), 2);
    // The items keep the file's order, with the id rewritten to that of the element the
    // application already has.
    EXPECT_TRUE(Exists("/casperon/copiers[@name='mine']/copieritem[1][@id='c7']"));
    EXPECT_TRUE(Exists("/casperon/copiers[@name='mine']/copieritem[2][@id='c8']"));
    EXPECT_FALSE(Exists("/casperon/copiers[@name='mine']/copieritem[3]"));
    EXPECT_FALSE(Exists("//copier[@id='other7']")) << "one element per device";
}

// Every case runs against the same collection and the same document, so anything one refused load
// left behind would also show in the cases after it.
TEST_F(Persistence, AFileThatIsNoGoodListIsRefusedWithItsReasonAndChangesNothing) {
    const auto mine = Collection(u"mine");
    ASSERT_TRUE(mine);
    const std::string good = MireltoCopier("192.0.2.8", "c8");
    struct Case {
        const char* label;
        std::string xml;
        // True wraps the XML in a data file; false writes the bare bytes, so that the container
        // itself is what is refused.
        bool compound;
        HRESULT result;
    };
    // The cases go from the outside in: the container, the XML and its root, whose name is
    // case-sensitive, the version, and then the list. The list with "c8" and "lost" matters most,
    // since a load that merged items one by one would have added c8 before it met the bad one.
    const Case cases[] = {
        {"plain XML", FileXml(good, CopiersXml("mine", {"c8"})), false, TLB_QVR_E_LOADINVALIDARGS},
        {"no XML", "not XML", true, TLB_QVR_E_LOADFROMFILEFAILED},
        {"root of another name", "<Casperon version=\"" + version + "\"/>", true,
         TLB_QVR_E_LOADFROMFILEFAILED},
        {"another release", "<casperon version=\"3.9.0\"><copiers name=\"mine\"/></casperon>", true,
         TLB_QVR_E_INVALIDFILEVERSION},
        {"no list of that name", FileXml(good, CopiersXml("yours", {"c8"})), true,
         TLB_QVR_E_INVALIDSOURCEFILE},
        {"an item without its copier", FileXml(good, CopiersXml("mine", {"c8", "lost"})), true,
         TLB_QVR_E_INVALIDSOURCEFILE},
        {"an item without id", FileXml(good, "<copiers name=\"mine\"><copieritem/></copiers>"), true,
         TLB_QVR_E_INVALIDSOURCEFILE},
        {"a copier without address", FileXml("<copier id=\"c8\"/>", CopiersXml("mine", {"c8"})), true,
         TLB_QVR_E_INVALIDSOURCEFILE},
    };
    // The whole document is compared as text, so a partial merge shows wherever it happens.
    const std::string before = DocumentXml();
    const fs::path file = files / "bad.dat";
    for (const Case& c : cases) {
        // Each case writes its file anew, with nothing of the previous container left in it.
        fs::remove(file);
        if (c.compound)
            ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(file, c.xml));
        else
            casperon::testing::WriteBytes(file, c.xml);
        EXPECT_EQ(Hex(Load(mine, file)), Hex(c.result)) << c.label;
        // The caller must also get an error text, not just the code.
        EXPECT_FALSE(casperon::testing::ErrorText().empty()) << c.label;
        EXPECT_EQ(DocumentXml(), before) << c.label;
    }
    // A file that does not exist gets the same code as one that is no data file.
    EXPECT_EQ(Hex(Load(mine, files / "none.dat")), Hex(TLB_QVR_E_LOADINVALIDARGS));
    EXPECT_EQ(DocumentXml(), before);
    EXPECT_NE(Log().find("XBTool.dat file reading is failed"), std::string::npos);
    LPOLESTR current = nullptr;
    // Refused loads must not become the current file. No string is handed out on failure, so there
    // is nothing to free.
    EXPECT_EQ(PersistOf(mine)->GetCurFile(&current), E_FAIL);
}

// Two copiers are in the document but the list names one, so the saved file must hold c8 and leave
// c7 out.
TEST_F(Persistence, ACollectionSavesItsListAndTheCopiersItNames) {
    ASSERT_NO_FATAL_FAILURE(Document(MireltoCopier("192.0.2.7", "c7") + MireltoCopier("192.0.2.8", "c8"),
                                     CopiersXml("xbtools_myCopiers", {"c8"})));
    CComPtr<IVarnoXBCopiers> mine = Collection(u"xbtools_myCopiers");
    ASSERT_TRUE(mine);
    const fs::path file = files / "saved.dat", contents = files / "saved.xml";
    // FALSE asks for a copy: under IPersistFile's rules the saved file does not become the
    // collection's current one.
    ASSERT_EQ(PersistOf(mine)->Save(CComBSTR(std::string_view(file.string())), FALSE), S_OK);
    casperon::testing::SavedContents(file, contents);
    // Joins everything to check into one line, so a single comparison covers root name, version,
    // copier count, address, list name and item id. The trailing newline is xmllint's.
    EXPECT_EQ(casperon::testing::Lint(
                  contents, "concat(name(/*), '|', /casperon/@version, '|', "
                            "count(/casperon/copierdata/copier), '|', /casperon/copierdata/copier/@ip, "
                            "'|', /casperon/copiers/@name, '|', /casperon/copiers/copieritem/@id)"),
              "casperon|" + version + "|1|192.0.2.8|xbtools_myCopiers|c8\n");

    // A new server whose document has no list of that name takes it back.
    mine.Release();
    // Called by hand to end the first server; the collection was released before, so no reference
    // to it is held past its server. Googletest's own TearDown later ends the second one.
    ASSERT_NO_FATAL_FAILURE(TearDown());
    // The fresh document has the lists xbtools_Copiers and mine and no c8, so what is found below
    // came from the file. The path in file was built before the restart and is used unchanged.
    ASSERT_NO_FATAL_FAILURE(SetUp());
    CComPtr<IDispatch> made;
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u""),
                                          CComVariant(CComBSTR(std::string_view(file.string()))), &made),
              S_OK)
        << casperon::testing::ErrorText();
    CComPtr<IVarnoXBCopiers> reopened;
    ASSERT_EQ(made->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&reopened)), S_OK);
    EXPECT_EQ(CountOf(reopened), 1);
    EXPECT_TRUE(Exists("/casperon/copierdata/copier[@id='c8'][@ip='192.0.2.8']")) << DocumentXml();
}

} // namespace
} // namespace quellin::testing
