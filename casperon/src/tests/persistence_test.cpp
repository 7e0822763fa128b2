// Load and save of the data file: checks before the document changes, the filtered copy, the backup copy.
#include <algorithm>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "XBSDKLib.h"
#include "com/taskmem.h"
#include "persistence_fixture.h"

namespace casperon {
namespace {

using Persistence = testing::PersistenceTest;

// The variable saved is the first document's XML after its save, not the text of the file. It has
// no pid, while the loaded document carries this process's id: Load puts it on the root.
TEST_F(Persistence, SavedFileLoadsIntoANewDocument) {
    Append(u"<flows name='flows'><flow id='1'>scan</flow></flows>");
    const auto file = Path("XbTool.dat");
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    const std::string saved = Xml(u"/casperon");
    Reset();
    ASSERT_EQ(persistence->Load(CComBSTR(file.string())), S_OK);
    EXPECT_EQ(Xml(u"/casperon/flows"), R"(<flows name="flows"><flow id="1">scan</flow></flows>)");
    EXPECT_EQ(Xml(u"/casperon/@pid"), "pid=\"" + std::to_string(::getpid()) + "\"");
    LPOLESTR current = nullptr;
    ASSERT_EQ(persistence->GetCurFile(&current), S_OK);
    EXPECT_EQ(tessaly::com::toUtf8(current), file.string());
    // GetCurFile hands out COM task memory, which the caller must free.
    CoTaskMemFree(current);
    EXPECT_EQ(saved.find("pid"), std::string::npos);
}

// The two marks differ. With persist='false' the property and its default stay and the value is
// written empty; with removeonsave='true' the whole element goes, with its children. The services
// element has no mark and stays.
TEST_F(Persistence, TheFileLeavesOutRunTimeDataButTheDocumentKeepsIt) {
    Append(u"<services><property persist='false'><value>secret</value><default>d</default></property>"
           u"<sinks removeonsave='true'><sink cookie='1'/></sinks><nic removeonsave='true'/></services>");
    const std::string before = Xml();
    const auto file = Path("XbTool.dat");
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    EXPECT_EQ(testing::ReadDataFile(file),
              R"(<casperon version="3.2.10"><profiledata/><services><property persist="false"><value/>)"
              R"(<default>d</default></property></services></casperon>)"
              "\n");
    // The filter must work on a copy: the running program still needs the value and the sinks
    // after a save.
    EXPECT_EQ(Xml(), before);
}

// The mark is ignored on the root, as obeying it would leave nothing to save. It still counts
// below the root, so sinks is left out.
TEST_F(Persistence, ARootMarkedToBeLeftOutIsSavedWithWhatItHolds) {
    const auto file = Path("XbTool.dat");
    testing::WriteDataFile(file, "<casperon version='3.2.10' removeonsave='true'><copiers name='c'/>"
                                 "<sinks removeonsave='true'/></casperon>");
    ASSERT_EQ(persistence->Load(CComBSTR(file.string())), S_OK);
    const auto saved = Path("Saved.dat");
    ASSERT_EQ(persistence->Save(CComBSTR(saved.string()), false), S_OK);
    const std::string text = testing::ReadDataFile(saved);
    // With a start position of 0, rfind tests for a prefix. The prefix stops before the end of the
    // tag, so more attributes may follow.
    EXPECT_EQ(text.rfind("<casperon version=\"3.2.10\" removeonsave=\"true\"", 0), 0u) << text;
    EXPECT_NE(text.find(R"(<copiers name="c"/></casperon>)"), std::string::npos) << text;
    EXPECT_EQ(text.find("sinks"), std::string::npos) << text;
    Reset();
    ASSERT_EQ(persistence->Load(CComBSTR(saved.string())), S_OK);
    EXPECT_EQ(Xml(u"/casperon/copiers"), R"(<copiers name="c"/>)");
}

struct VersionCase {
    // The start tag alone; the test adds a child and the end tag.
    const char* root;
    HRESULT expected;
};

class FileVersion : public Persistence, public ::testing::WithParamInterface<VersionCase> {};

// The document is of version 3.2.10, and a file is compared by its first two numbers. A refused
// file must leave the document as it was and must not become the current file, so GetCurFile still
// fails.
TEST_P(FileVersion, OnlyMajorAndMinorMustMatch) {
    const auto file = Path("XbTool.dat");
    testing::WriteDataFile(file, std::string(GetParam().root) + "<copiers name='c'/></casperon>");
    const std::string before = Xml();
    EXPECT_EQ(persistence->Load(CComBSTR(file.string())), GetParam().expected) << GetParam().root;
    LPOLESTR current = nullptr;
    if (GetParam().expected == S_OK) {
        EXPECT_EQ(Xml(u"/casperon/copiers"), R"(<copiers name="c"/>)");
        EXPECT_EQ(persistence->GetCurFile(&current), S_OK);
        CoTaskMemFree(current);
    } else {
        EXPECT_EQ(Xml(), before);
        EXPECT_EQ(persistence->GetCurFile(&current), E_FAIL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, FileVersion,
    ::testing::Values(VersionCase{"<casperon version='3.2.99.7'>", S_OK},
                      VersionCase{"<casperon version='  3.2'>", S_OK},
                      VersionCase{"<casperon version='3.3.10'>", TLB_QVR_E_INVALIDFILEVERSION},
                      VersionCase{"<casperon version='4.2.10'>", TLB_QVR_E_INVALIDFILEVERSION},
                      VersionCase{"<casperon>", TLB_QVR_E_INVALIDFILEVERSION},
                      VersionCase{"<casperon version='none'>", TLB_QVR_E_INVALIDFILEVERSION}));

struct DamageCase {
    const char* name;
    // True wraps contents as a data file, false writes them as plain bytes. With false and null
    // contents no file is written at all.
    bool compound;
    const char* contents;
    HRESULT expected;
};

class DamagedFile : public Persistence, public ::testing::WithParamInterface<DamageCase> {};

// Load must finish its checks before it touches the document. Each refusal logs exactly one event,
// number 1.
TEST_P(DamagedFile, IsRefusedWithAnEventAndChangesNothing) {
    const auto file = Path("XbTool.dat");
    if (GetParam().compound)
        testing::WriteDataFile(file, GetParam().contents);
    else if (GetParam().contents)
        testing::WriteBytes(file, GetParam().contents);
    const std::string before = Xml();
    EXPECT_EQ(persistence->Load(CComBSTR(file.string())), GetParam().expected);
    EXPECT_EQ(Xml(), before);
    EXPECT_EQ(Events(), std::vector<int>{1});
}

// The code tells where the load failed: a proper data file with bad XML or another root gives
// LOADFROMFILEFAILED, while a file that is missing or not in the data file format gives
// LOADINVALIDARGS.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFile,
    ::testing::Values(
        DamageCase{"Unparsable", true, "<casperon version='3.2.10'><copiers>", TLB_QVR_E_LOADFROMFILEFAILED},
        DamageCase{"OtherRoot", true, "<other version='3.2.10'/>", TLB_QVR_E_LOADFROMFILEFAILED},
        DamageCase{"PlainXml", false, "<casperon version='3.2.10'/>", TLB_QVR_E_LOADINVALIDARGS},
        DamageCase{"Missing", false, nullptr, TLB_QVR_E_LOADINVALIDARGS}),
    [](const auto& test) { return std::string(test.param.name); });

// Null and empty names have different codes, and none of these calls logs an event. A missing file
// gives Load the same code as an empty name, but with event 1.
TEST_F(Persistence, ArgumentsOfLoadAndSave) {
    EXPECT_EQ(persistence->Load(nullptr), E_POINTER);
    EXPECT_EQ(persistence->Load(u""), TLB_QVR_E_LOADINVALIDARGS);
    EXPECT_EQ(persistence->Save(nullptr, false), E_POINTER);
    EXPECT_EQ(persistence->Save(u"", false), E_INVALIDARG);
    LPOLESTR current = nullptr;
    EXPECT_EQ(persistence->GetCurFile(&current), E_FAIL);
    EXPECT_TRUE(Events().empty());
}

// Loading the current file again is S_OK. With data in the document, another name is S_FALSE, even
// one for which no file exists. With a current file but no data, another name is an error.
TEST_F(Persistence, ASecondLoadAnswersByTheFileAndTheData) {
    const auto file = Path("XbTool.dat"), other = Path("Other.dat");
    testing::WriteDataFile(file, "<casperon version='3.2.10'><profiledata><p/></profiledata></casperon>");
    testing::WriteDataFile(other, "<casperon version='3.2.10'><profiledata/></casperon>");
    ASSERT_EQ(persistence->Load(CComBSTR(file.string())), S_OK);
    EXPECT_EQ(persistence->Load(CComBSTR(file.string())), S_OK);
    EXPECT_EQ(persistence->Load(CComBSTR(other.string())), S_FALSE);
    // File names are case-sensitive: another spelling is another file.
    EXPECT_EQ(persistence->Load(CComBSTR(Path("xbtool.dat").string())), S_FALSE);

    Reset();
    // The second argument, true, makes Saved.dat the current file, although nothing was loaded and
    // the document holds no data.
    ASSERT_EQ(persistence->Save(CComBSTR(Path("Saved.dat").string()), true), S_OK);
    EXPECT_EQ(persistence->Load(CComBSTR(other.string())), TLB_QVR_E_LOADOBJECT_ALREADYINITIALIZED);
}

// The document has data but no current file. The load answers S_FALSE, a success code, and the
// data stays, so a caller that tests for failure alone would miss that the file was not read.
TEST_F(Persistence, DataInTheDocumentRefusesALoad) {
    const auto file = Path("XbTool.dat");
    testing::WriteDataFile(file, "<casperon version='3.2.10'><copiers name='c'/></casperon>");
    Append(u"<flows><flow/></flows>");
    const std::string before = Xml();
    EXPECT_EQ(persistence->Load(CComBSTR(file.string())), S_FALSE);
    EXPECT_EQ(Xml(), before);
}

// After the second save the backup holds the new content, not that of the save before. Its name
// replaces the extension: XbTool.dat gives XbTool.bak.
TEST_F(Persistence, TheBackupEqualsTheFileAfterASave) {
    const auto file = Path("XbTool.dat");
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    Append(u"<flows name='flows'/>");
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    EXPECT_EQ(testing::ReadBytes(DocumentPersistence::BackupPath(file)), testing::ReadBytes(file));
    EXPECT_EQ(DocumentPersistence::BackupPath(file), Path("XbTool.bak"));
}

// The backup is a second name of the saved file, not a copy, and a link a crash left half made goes.
TEST_F(Persistence, TheBackupIsASecondNameOfTheSavedFile) {
    const auto file = Path("XbTool.dat");
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    const std::string first = testing::ReadBytes(file);
    testing::WriteBytes(Path(".XbTool.bak.Ab12Cd"), "left by a crash");
    Append(u"<flows name='flows'/>");
    // A plain Save leaves the backup alone. The two names share one file at this point, so the
    // save must put a new file under XbTool.dat; writing in place would change the backup too.
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    EXPECT_EQ(testing::ReadBytes(Path("XbTool.bak")), first) << "the file before this save";
    EXPECT_NE(testing::ReadBytes(file), first);
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    struct stat saved {
    }, backup{};
    ASSERT_EQ(::stat(file.c_str(), &saved), 0);
    ASSERT_EQ(::stat(Path("XbTool.bak").c_str(), &backup), 0);
    // Equal inode numbers prove one file with two names; both lie in the same folder, so the
    // device need not be compared.
    EXPECT_EQ(saved.st_ino, backup.st_ino);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().find("XbTool") != std::string::npos)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"XbTool.bak", "XbTool.dat"}));
}

// The flag is set after the persistence was built, so it has to be read at each save. The second
// save finds a data file already there and still makes no backup.
TEST_F(Persistence, NoBackupWhileTheSessionEnds) {
    const auto file = Path("XbTool.dat");
    ending = true;
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    ASSERT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), S_OK);
    EXPECT_FALSE(std::filesystem::exists(Path("XbTool.bak")));
}

// Mode 0400 forbids writing to the file, but replacing it needs write permission on the folder
// alone.
TEST_F(Persistence, AReadOnlyFileIsReplaced) {
    const auto file = Path("XbTool.dat");
    testing::WriteDataFile(file, "<casperon version='3.2.10'/>");
    ::chmod(file.c_str(), 0400);
    Append(u"<flows name='flows'/>");
    ASSERT_EQ(persistence->Save(CComBSTR(file.string()), false), S_OK);
    EXPECT_NE(testing::ReadDataFile(file).find("<flows name=\"flows\"/>"), std::string::npos);
}

// The save does not create the folder. The check looks at the first event, so others may follow
// it.
TEST_F(Persistence, AMissingFolderFailsTheSaveWithItsEvent) {
    const auto file = Path("missing/XbTool.dat");
    EXPECT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), TLB_QVR_E_SAVEFAILED);
    EXPECT_EQ(Events().front(), 2);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// XML 1.0 does not allow U+0001, but put_text accepts it, so the document can hold text that no
// parser will read back. The save must notice this before it replaces the file: the old bytes
// stay, and the new text goes to Corrupt.xml in the same folder.
TEST_F(Persistence, TextThatNoLongerParsesGoesToTheRecoveryFile) {
    const auto file = Path("XbTool.dat");
    testing::WriteDataFile(file, "<casperon version='3.2.10'/>");
    const std::string old = testing::ReadBytes(file);
    CComPtr<IXMLDOMNode> profiles;
    ASSERT_EQ(document->root()->selectSingleNode(CComBSTR(u"profiledata"), &profiles), S_OK);
    ASSERT_EQ(profiles->put_text(CComBSTR(u"a\u0001b")), S_OK);
    EXPECT_EQ(persistence->SaveWithBackup(CComBSTR(file.string()), false), TLB_QVR_E_SAVEFAILED);
    EXPECT_EQ(testing::ReadBytes(file), old);
    // The search text ends before the control character, so the test does not depend on how that
    // is written.
    EXPECT_NE(testing::ReadBytes(Path("Corrupt.xml")).find("<profiledata>a"), std::string::npos);
}

} // namespace
} // namespace casperon
