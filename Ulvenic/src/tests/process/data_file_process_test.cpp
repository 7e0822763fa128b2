// The data file of a local profiles collection: written by Save and read by python3-olefile and xmllint, its
// ".bak", overwriting, an unwritable folder; read back through the application object's CreateInstance into
// empty and filled documents, and refused, with the document as it was, when it is no data file of this
// application or carries what no profile or flow of it may carry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <sstream>

#include "com/persist.h"
#include "com/taskmem.h"
#include "data_files.h"
#include "kortaval/flow_classes.h"
#include "local_profiles_fixture.h"
#include "test_flow.h"
#include "testsupport/unwritable_folder.h"

namespace ulvenic::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::UnwritableFolder;
using DataFiles = LocalProfilesProcess;

// Compared whole with what OleSummary returns, so another class id or a further stream in the file
// fails the test as well.
constexpr char kClassLine[] = "141938A8-689E-4CE4-ACC7-6662302B6D9D CONTENTS\n";

// HRESULT is signed and a failure code is negative, so it is cut to 32 unsigned bits before
// printing. A failure then comes out as eight lower-case digits, E_INVALIDARG as 0x80070057, the
// form in which Recorded gives its codes. There is no padding: S_OK would give 0x0.
std::string Hex(HRESULT hr) {
    std::ostringstream text;
    text << "0x" << std::hex << static_cast<std::uint32_t>(hr);
    return text.str();
}

CComBSTR Name(const fs::path& file) {
    return CComBSTR(std::string_view(file.string()));
}

std::string CurrentFile(IVarnoXBProfiles* collection) {
    CComPtr<IPersistFile> persist;
    EXPECT_EQ(collection->QueryInterface(&persist), S_OK);
    LPOLESTR name = nullptr;
    if (!persist || persist->GetCurFile(&name) != S_OK)
        return "<none>";
    // The text is copied into a std::string first, because the name belongs to the caller and is
    // freed on the next line.
    const std::string text = tessaly::com::toUtf8(name);
    CoTaskMemFree(name);
    return text;
}

// Loads through IPersistFile, as a second way in beside the CreateInstance of MakeCollection. A
// collection without that interface fails the expectation and gives E_NOINTERFACE, so the caller's
// own comparison fails too instead of a null pointer being called.
HRESULT Load(IVarnoXBProfiles* collection, const fs::path& file) {
    CComPtr<IPersistFile> persist;
    EXPECT_EQ(collection->QueryInterface(&persist), S_OK);
    return persist ? persist->Load(Name(file), STGM_WRITE) : E_NOINTERFACE;
}

// Alpha and Beta both take the default flow, and Gamma lies in another collection. The counts
// therefore show two things at once: a flow used twice is written once, and a profile that no item
// of the saved collection names stays out.
TEST_F(DataFiles, SaveWritesTheCollectionItsProfilesAndEachFlowOnce) {
    const std::string flow = AddFlow(true);
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Beta"));
    const auto other = Collection(u"other");
    ASSERT_NO_FATAL_FAILURE(NewProfile(other, u"Gamma"));
    const fs::path file = files / "mine.dat", contents = files / "mine.xml";
    ASSERT_EQ(mine->Save(Name(file), VARIANT_FALSE), S_OK);

    EXPECT_EQ(OleSummary(file, contents), kClassLine);
    // One string joins all the facts, in the order of the expected text: root name, version, first
    // container, collection name, 2 items, 2 profiles, 1 flow, its id, 1 count element, and 0
    // texts in it. The last pair means that the flow's count element is written but empty.
    EXPECT_EQ(Lint(contents,
                   "concat(name(/*), '|', /casperon/@version, '|', name(/casperon/*[1]), '|', "
                   "/casperon/profiles/@name, '|', count(//profileitem), '|', "
                   "count(/casperon/profiledata/profile), '|', count(/casperon/flows/flow), '|', "
                   "/casperon/flows/flow/@id, '|', count(//flow/count), '|', count(//count/text()))"),
              "casperon|3.2.10.0|profiles|mine|2|2|1|" + flow + "|1|0\n");
    EXPECT_EQ(Lint(contents, "string(//flow/flowdata/prop[@name='Name'])"), "test flow\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The file is readable and writable for its owner and closed to group and others, whatever the
    // umask of the test run leaves open.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(CurrentFile(mine), file.string());
}

// Without profiles the three containers are still written, each without a child, so the counts are
// 3 and 0.
TEST_F(DataFiles, AnEmptyCollectionGivesEmptyContainers) {
    const auto mine = Collection(u"mine");
    const fs::path file = files / "empty.dat", contents = files / "empty.xml";
    ASSERT_EQ(mine->Save(Name(file), VARIANT_FALSE), S_OK);
    EXPECT_EQ(OleSummary(file, contents), kClassLine);
    EXPECT_EQ(Lint(contents, "concat(count(/casperon/*), '|', count(/casperon/*/*))"), "3|0\n");
}

// Each round keeps the bytes of the file before it, so the backup is compared with exactly the
// file that was replaced. The first save finds no old file and must leave no backup.
TEST_F(DataFiles, AnExistingFileIsReplacedForAnyOverwriteButFalseAndKeptAsBak) {
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    const fs::path file = files / "mine.dat", backup = files / "mine.bak";
    ASSERT_EQ(mine->Save(Name(file), VARIANT_FALSE), S_OK);
    EXPECT_FALSE(fs::exists(backup));
    std::string previous = casperon::testing::ReadBytes(file);

    // Refused because the file exists and overwriting is not asked for. The old bytes must be the
    // same afterwards.
    EXPECT_EQ(mine->Save(Name(file), VARIANT_FALSE), E_INVALIDARG);
    EXPECT_EQ(Recorded(), (Codes{"0x8215101d", "0x8215101f"}));
    EXPECT_EQ(casperon::testing::ReadBytes(file), previous);
    // The old file is made read only, and the overwriting below must still succeed. On POSIX
    // systems, putting another file in its place takes write permission for the folder, not for
    // the file.
    fs::permissions(file, fs::perms::owner_read);
    // VARIANT_TRUE is -1, so 1 stands for a caller who passes some other non-zero value. A
    // comparison with VARIANT_TRUE would take it for a refusal to overwrite.
    for (const VARIANT_BOOL overwrite : {VARIANT_BOOL(1), VARIANT_TRUE}) {
        ASSERT_NO_FATAL_FAILURE(NewProfile(mine, overwrite == 1 ? u"Beta" : u"Gamma"));
        ASSERT_EQ(mine->Save(Name(file), overwrite), S_OK) << overwrite;
        EXPECT_EQ(casperon::testing::ReadBytes(backup), previous) << overwrite;
        EXPECT_NE(casperon::testing::ReadBytes(file), previous) << overwrite;
        // Moves on to the file just written. In the second round the backup must hold the
        // collection with Alpha and Beta, so a backup that stayed at the first version would be
        // found out.
        previous = casperon::testing::ReadBytes(file);
    }
    EXPECT_EQ(OleSummary(file, files / "mine.xml"), kClassLine);
    EXPECT_EQ(Lint(files / "mine.xml", "count(//profileitem)"), "3\n");
}

// The first save and the profile Beta come before the folder is closed, so the second save has new
// content to write and fails on the folder alone.
TEST_F(DataFiles, AFolderThatTakesNoFileLeavesTheOldFileAsItWas) {
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    const fs::path closed = files / "closed", file = closed / "mine.dat";
    fs::create_directories(closed);
    ASSERT_EQ(mine->Save(Name(file), VARIANT_FALSE), S_OK);
    const std::string previous = casperon::testing::ReadBytes(file);
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Beta"));
    const UnwritableFolder guard(closed);
    // Permission bits do not bind every user, root for one. Where the folder stays open the save
    // would succeed, so the test is skipped instead of failing.
    if (!guard.effective())
        GTEST_SKIP() << "the folder cannot be closed to new files here";
    EXPECT_EQ(mine->Save(Name(file), VARIANT_TRUE), TLB_QVR_E_FAIL_CREATE_FILE_SAVE_PROFS);
    EXPECT_EQ(Recorded(), (Codes{"0x8215101e", "0x8215101f"}));
    EXPECT_EQ(casperon::testing::ReadBytes(file), previous);
    // Exactly one entry is left in the folder, the old file, so neither a backup nor a
    // half-written file remains beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(closed), fs::directory_iterator()), 1);
}

// No flow exists when Alpha is made, so its flow value is an empty element. The test writes the id
// of a flow that does not exist into that element and puts the document back, and the save must
// then fail before there is a file.
TEST_F(DataFiles, AProfileNamingAFlowTheDocumentLacksIsNotExported) {
    const auto mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
    std::string xml = Xml();
    const std::string empty = "<value progid=\"XBSDK.VarnoXBFlowHandler\" "
                              "objectref=\"/casperon/flows/flow[@id='%id%']\" fileref=\"\"/>";
    // Stops here if the element is written differently, because a replace at npos would throw.
    ASSERT_NE(xml.find(empty), std::string::npos) << xml;
    xml.replace(xml.find(empty), empty.size(),
                "<value progid=\"XBSDK.VarnoXBFlowHandler\" objectref=\"/casperon/flows/flow[@id='%id%']\" "
                "fileref=\"\">{00000000-0000-0000-0000-00000000000A}</value>");
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(xml));
    const fs::path file = files / "mine.dat";
    EXPECT_EQ(mine->Save(Name(file), VARIANT_FALSE), TLB_QVR_E_SAVEFAILED);
    EXPECT_EQ(Recorded(), (Codes{"0x8215100c", "0x8215100d", "0x8215100f", "0x8215101f"}));
    EXPECT_FALSE(fs::exists(file));
    // The failure lies in the profile's content, so the log must not report it as a failed file
    // save.
    EXPECT_EQ(EventLog().find("XBTool.dat file save is failed"), std::string::npos);
}

// A data file with the collection "mine": Alpha with the default flow, Beta in its own scan folder.
class LoadedFiles : public DataFiles {
protected:
    // The flow is added first and as the default, so that both profiles take it when they are
    // made. Should an assertion fail in here, the test body does not run.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DataFiles::SetUp());
        flow = AddFlow(true);
        const auto mine = Collection(u"mine");
        ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Alpha"));
        ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Beta", u"beta"));
        file = files / "mine.dat";
        ASSERT_EQ(mine->Save(Name(file), VARIANT_FALSE), S_OK);
    }
    // A new server with an empty document.
    void Restart() {
        // Calls the SetUp of DataFiles by name. The one of this class would build the collection
        // and save the file again, and the new document would not be empty. The members flow and
        // file keep their values, so the tests can compare with what was saved.
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(DataFiles::SetUp());
    }

    std::string flow;
    fs::path file;
};

// The flow keeps its saved id, so the profiles' references still fit, and it can be fetched as an
// object afterwards. The root element stays the live document's: its pid is that of the running
// server, not of the one that saved the file.
TEST_F(LoadedFiles, CreateInstanceWithTheFileFillsEmptyContainers) {
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 0);
    EXPECT_EQ(CountOf(u"//flows/flow"), 0);
    CComPtr<IVarnoXBProfiles> mine;
    ASSERT_EQ(MakeCollection(u"mine", mine, file), S_OK);
    EXPECT_EQ(CountOf(mine), 2);
    EXPECT_EQ(NameOf(ItemOf(mine, CComVariant(2))), "Beta");
    EXPECT_EQ(FlowOf("Alpha"), flow);
    EXPECT_EQ(Select(FlowPath(tessaly::com::toUtf16(flow)) + u"/@progid"), "Kortaval.TestFlow");
    EXPECT_EQ(Select(u"/casperon/flows/@name"), "flows");
    EXPECT_EQ(Select(u"/casperon/@pid"), std::to_string(kortaval::testing::ServerOf(CLSID_VarnoCasperon)));
    EXPECT_EQ(CurrentFile(mine), file.string());
    CComPtr<IVarnoXBFlow> handler;
    EXPECT_EQ(Item(CComVariant(tessaly::com::toUtf16(flow).c_str()), handler), S_OK);
}

// Alpha exists on both sides, and the application's profile wins with its own flow, while the
// file's item for it is still added. That gives 3 profiles (Alpha, Gamma, Beta), 2 items named
// Alpha, and 2 flows, because Beta brings the file's flow along.
TEST_F(LoadedFiles, CreateInstanceWithTheFileJoinsFilledContainersAndKeepsWhatTheyHold) {
    ASSERT_NO_FATAL_FAILURE(Restart());
    const std::string own = AddFlow(true);
    const auto other = Collection(u"other");
    ASSERT_NO_FATAL_FAILURE(NewProfile(other, u"Alpha"));
    ASSERT_NO_FATAL_FAILURE(NewProfile(other, u"Gamma"));
    CComPtr<IVarnoXBProfiles> mine;
    ASSERT_EQ(MakeCollection(u"mine", mine, file), S_OK);
    EXPECT_EQ(CountOf(mine), 2);
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 3);
    EXPECT_EQ(FlowOf("Alpha"), own) << "the application's own profile stays";
    EXPECT_EQ(FlowOf("Beta"), flow);
    EXPECT_EQ(CountOf(u"//flows/flow"), 2);
    EXPECT_EQ(CountOf(u"//profileitem[@name='Alpha']"), 2);
}

TEST_F(LoadedFiles, ALoadedCollectionTakesItsFileAgainAsDoneAndNoOther) {
    ASSERT_NO_FATAL_FAILURE(Restart());
    CComPtr<IVarnoXBProfiles> mine;
    ASSERT_EQ(MakeCollection(u"mine", mine, file), S_OK);
    const std::string before = Xml();
    // The same path again is no error but S_FALSE, and nothing is read in a second time.
    EXPECT_EQ(Load(mine, file), S_FALSE);
    const fs::path other = files / "other.dat";
    fs::copy_file(file, other);
    // Another path is refused although its content is the same: what counts is the name the
    // collection was loaded under, not the bytes.
    EXPECT_EQ(Load(mine, other), TLB_QVR_E_LOADOBJECT_ALREADYINITIALIZED);
    EXPECT_EQ(Recorded(), (Codes{"0x8215044b"}));
    // Differs from the loaded name in case alone and must count as another file, so the comparison
    // of names has to respect case.
    const fs::path differentCase = files / "MINE.dat";
    fs::copy_file(file, differentCase);
    EXPECT_EQ(Load(mine, differentCase), TLB_QVR_E_LOADOBJECT_ALREADYINITIALIZED);
    EXPECT_EQ(Xml(), before);
}

// Each row is written to disk and loaded into the same collection. That collection must stay free
// of a file throughout, or the next row would be refused as already initialized instead of for its
// own reason. The good file at the end depends on the same rule.
TEST_F(LoadedFiles, AFileIsCheckedWholeAndARefusedOneChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Restart());
    const std::string good = AddFlow(false);
    // Waits until the flow has its count in the document. A count arriving later would change the
    // document between the two snapshots and look like the work of a refused load.
    ASSERT_EQ(Eventually(FlowPath(tessaly::com::toUtf16(good)) + u"/count", "0"), "0");
    const std::string goodFlow = Select(FlowPath(tessaly::com::toUtf16(good)));
    // A saved flow under the given id, its class name exchanged for another, so that the class is
    // the one thing wrong with it.
    const auto savedFlow = [](const std::string& id, const std::string& progId) {
        std::string text = kortaval::testing::SavedFlow(id);
        const std::string_view own = "Kortaval.TestFlow";
        return text.replace(text.find(own), own.size(), progId);
    };
    // A well-formed id that no flow in the document has. A row using it fails on the flow itself
    // and not on the form of the id.
    const std::string other = "{00000000-0000-0000-0000-0000000000B1}";
    struct Case {
        const char* label;
        std::string xml;
        // True wraps the text in a compound file as Save does; false writes it as bare bytes, to
        // test the check of the container.
        bool compound;
        HRESULT result;
    };
    // Taking a FileProfile lets a row name just the fields that differ from the defaults. with({})
    // is the plain profile, named "Scan" like the items beside it.
    const auto with = [](FileProfile profile) {
        return ProfileElement(profile);
    };
    // The rows go from the outside in: container, root element, version, then content. XML names
    // respect case, so "Casperon" is a foreign root. In the rows on names, item and profile carry
    // the same bad name, so the name is refused and not a mismatch between the two.
    const Case cases[] = {
        {"plain XML", DataFileXml("imported", "", "", ""), false, TLB_QVR_E_LOADINVALIDARGS},
        {"root of another name", "<Casperon version=\"3.2.10.0\"/>", true, TLB_QVR_E_LOADFROMFILEFAILED},
        {"no XML", "not XML", true, TLB_QVR_E_LOADFROMFILEFAILED},
        {"another release", DataFileXml("imported", "", "", "", "3.3.0"), true, TLB_QVR_E_INVALIDFILEVERSION},
        {"no version", "<casperon/>", true, TLB_QVR_E_INVALIDFILEVERSION},
        {"reserved character", DataFileXml("imported", ItemXml("Bad;Name"), with({.name = "Bad;Name"}), ""),
         true, TLB_QVR_E_INVALIDXMLFILE},
        {"blank around the name", DataFileXml("imported", ItemXml(" Scan"), with({.name = " Scan"}), ""),
         true, TLB_QVR_E_INVALIDXMLFILE},
        {"parent folder", DataFileXml("imported", ItemXml("Scan"), with({.scandir = "../outside"}), ""), true,
         TLB_QVR_E_INVALIDXMLFILE},
        {"flow id no GUID", DataFileXml("imported", ItemXml("Scan"), with({.flowId = "no-guid"}), ""), true,
         TLB_QVR_E_INVALIDXMLFILE},
        {"unregistered flow class",
         DataFileXml("imported", ItemXml("Scan"), with({.flowId = other}), savedFlow(other, "No.SuchFlow")),
         true, TLB_QVR_E_INVALIDXMLFILE},
        {"class outside the flow category",
         DataFileXml("imported", ItemXml("Scan"), with({.flowId = other}),
                     savedFlow(other, tessaly::com::toUtf8(kTestNotAFlowProgId))),
         true, TLB_QVR_E_INVALIDXMLFILE},
        {"flow missing", DataFileXml("imported", ItemXml("Scan"), with({.flowId = other}), ""), true,
         TLB_QVR_E_INVALIDXMLFILE},
        {"foreign objectref",
         DataFileXml("imported", ItemXml("Scan"), with({.transferObjectRef = "/casperon/copiers"}), ""), true,
         TLB_QVR_E_INVALIDXMLFILE},
        {"foreign progid", DataFileXml("imported", ItemXml("Scan"), with({.flowProgId = "Other.Class"}), ""),
         true, TLB_QVR_E_INVALIDXMLFILE},
        {"duplicate items", DataFileXml("imported", ItemXml("Scan") + ItemXml("Scan"), with({}), ""), true,
         TLB_QVR_E_INVALIDXMLFILE},
        {"item without profile", DataFileXml("imported", ItemXml("Scan") + ItemXml("Lost"), with({}), ""),
         true, TLB_QVR_E_INVALIDXMLFILE},
    };
    const auto imported = Collection(u"imported");
    const std::string before = Xml();
    const fs::path hostile = files / "hostile.dat";
    for (const Case& c : cases) {
        // Removing a file that does not exist is no error, so the first round passes here too.
        // Later rounds start without the file of the row before.
        fs::remove(hostile);
        if (c.compound)
            ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(hostile, c.xml));
        else
            casperon::testing::WriteBytes(hostile, c.xml);
        EXPECT_EQ(Load(imported, hostile), c.result) << c.label;
        const Codes recorded = Recorded();
        ASSERT_FALSE(recorded.empty()) << c.label;
        // The last recorded code is the one returned to the caller; codes recorded on the way
        // stand before it.
        EXPECT_EQ(recorded.back(), Hex(c.result)) << c.label;
        if (c.result == TLB_QVR_E_INVALIDXMLFILE) {
            EXPECT_NE(std::find(recorded.begin(), recorded.end(), "0x42152022"), recorded.end()) << c.label;
        }
        EXPECT_EQ(Xml(), before) << c.label;
        // A refused file must not become the collection's current file either.
        EXPECT_EQ(CurrentFile(imported), "<none>") << c.label;
    }
    EXPECT_NE(EventLog().find("XBTool.dat file reading is failed"), std::string::npos);
    EXPECT_EQ(Select(FlowPath(tessaly::com::toUtf16(good))), goodFlow);

    // The same collection still takes a good file.
    ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(
        hostile, DataFileXml("imported", ItemXml("Scan"), with({.scandir = "scans", .flowId = good}), "")));
    fs::create_directories(ftpRoot / "scans");
    // The file carries no flow of its own and names one that the document holds already, which is
    // enough. The "flow missing" row fails because its id is found in neither place.
    EXPECT_EQ(Load(imported, hostile), S_OK);
    EXPECT_EQ(NameOf(ItemOf(imported, CComVariant(1))), "Scan");
    EXPECT_EQ(FlowOf("Scan"), good);
}

// The file holds two collections, and the name of the loading one decides: "Two" comes in, "One"
// stays out together with its profile data. The short version "3.2" is accepted here, while
// "3.3.0" is refused in the table above.
TEST_F(LoadedFiles, OnlyTheItemsOfTheCollectionOfThatNameAreImported) {
    ASSERT_NO_FATAL_FAILURE(Restart());
    const std::string xml = R"(<casperon version="3.2"><profiles name="first">)" + ItemXml("One") +
                            R"(</profiles><profiles name="imported">)" + ItemXml("Two") +
                            "</profiles><profiledata>" + ProfileElement({.name = "One"}) +
                            ProfileElement({.name = "Two"}) +
                            R"(</profiledata><flows name="flows"/></casperon>)";
    const fs::path two = files / "two.dat";
    ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(two, xml));
    const auto imported = Collection(u"imported");
    EXPECT_EQ(Load(imported, two), S_OK);
    EXPECT_EQ(CountOf(imported), 1);
    EXPECT_EQ(NameOf(ItemOf(imported, CComVariant(1))), "Two");
    EXPECT_EQ(CountOf(u"//profiledata/profile"), 1) << "nothing that no item imports";
}

} // namespace
} // namespace ulvenic::testing
