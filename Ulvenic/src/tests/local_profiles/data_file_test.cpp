// The data file around an owner of the test that writes and reads given texts: the version rule, the checks
// of a file before the owner reads it, the ".bak", the one transacted write and what a failure leaves, the
// remembered name and the event-log entries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "com/taskmem.h"
#include "data_files.h"
#include "framework/attributes.h"
#include "persistence/data_file.h"
#include "storage/compound_file.h"
#include "test_application.h"
#include "testsupport/unwritable_folder.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::UnwritableFolder;
using Codes = std::vector<std::string>;

// Pairs a file's version with the application's to pin down what counts as the same release.
TEST(SameVersion, TheFirstTwoPartsDecide) {
    struct Case {
        const char* file;
        const char* application;
        bool same;
    };
    // The table shows that leading spaces and empty parts do not count, so "3..2" is 3 and 2.
    // Parts are compared as text: "03" is not "3", and "2x" is not "2". A missing second part
    // differs from a present one, but two empty versions agree.
    const Case cases[] = {
        {"3.2", "3.2.10.0", true},
        {"3.2.1.0", "3.2.10.0", true},
        {"  3.2.9", "3.2.10.0", true},
        {"3..2", "3.2.10.0", true},
        {".3.2", "3.2", true},
        {"3.3.0", "3.2.10.0", false},
        {"none", "3.2.10.0", false},
        {"3", "3.2", false},
        {"3.2x", "3.2", false},
        {"03.2", "3.2", false},
        {"", "", true},
        {"3.2", " 3.2", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameVersion(c.file, c.application), c.same) << c.file << " / " << c.application;
}

// An owner whose content is a text, its application the test's (version 3.2.10.0).
class TextOwner final : public DataFileOwner {
public:
    explicit TextOwner(IXMLDOMNode* root) : root_(root), application_(MakeTestApplication({u"ftp"})) {}

    HRESULT LoadFromStream(IStream* stream) override {
        // Counted before the result is looked at, so a refused load counts as well. Tests that
        // expect 0 thereby prove that the owner was not asked at all.
        loads++;
        if (loadResult != S_OK)
            return loadResult;
        std::string text;
        std::vector<char> chunk(4096);
        ULONG got = 0;
        // A read that succeeds with no bytes has to end the loop too, or it would never stop at
        // the end of the stream.
        while (stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got) == S_OK && got)
            text.append(chunk.data(), got);
        loaded = text;
        return S_OK;
    }
    HRESULT SaveToStream(IStream* stream) override {
        // Runs after the data file has begun the save and before any content is written, which
        // lets a test change the surroundings or throw in the middle.
        if (duringSave)
            duringSave();
        // Any result but S_OK stops here, S_FALSE included, so no content is written then.
        if (saveResult != S_OK)
            return saveResult;
        ULONG written = 0;
        return stream->Write(content.data(), static_cast<ULONG>(content.size()), &written);
    }
    void RevertLoadFromStream() override { reverts++; }
    HRESULT FindApplication(IVarnoCasperon** application) override {
        // CopyTo adds a reference for the caller; the owner keeps its own.
        return application_.CopyTo(application);
    }
    CComPtr<IXMLDOMNode> ApplicationRoot() override { return root_; }
    IUnknown* Self() override { return application_; }

    // Carries the application's own version, so a saved file passes the version rule when it is
    // loaded back.
    std::string content = R"(<casperon version="3.2.10.0"><profiles/></casperon>)";
    // These two are the answers that a test can force on the owner; with S_OK it really writes or
    // reads.
    HRESULT saveResult = S_OK;
    HRESULT loadResult = S_OK;
    std::function<void()> duringSave;
    std::string loaded;
    int loads = 0;
    int reverts = 0;

private:
    CComPtr<IXMLDOMNode> root_;
    CComPtr<IVarnoCasperon> application_;
};

// Gives each test a data file object, an owner on a bare document, and a folder and event log of
// its own.
class DataFile : public UlvenicTest {
protected:
    void SetUp() override {
        UlvenicTest::SetUp();
        Load("<casperon/>");
        // The folder carries the test's name, so files such as one.dat in different tests do not
        // meet.
        folder = fs::path(std::getenv("TESSALY_ROOT")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
        // The variable sends event-log entries to a file in that folder, where EventIds reads
        // them. It is set before any save or load, and TearDown removes it so that later tests do
        // not write there.
        events = folder / "events.jsonl";
        ::setenv("TESSALY_EVENTLOG", events.c_str(), 1);
        owner = std::make_unique<TextOwner>(root);
    }
    void TearDown() override {
        // The owner holds the root and an application, so it goes before the base class cleans up.
        owner.reset();
        ::unsetenv("TESSALY_EVENTLOG");
        UlvenicTest::TearDown();
    }
    static CComBSTR Name(const fs::path& path) { return CComBSTR(std::string_view(path.string())); }
    std::string CurrentFile() const {
        LPOLESTR name = nullptr;
        if (file.GetCurFile(&name) != S_OK)
            return "<none>";
        const std::string text = tessaly::com::toUtf8(name);
        // The name was allocated for the caller, who has to free it as task memory.
        CoTaskMemFree(name);
        return text;
    }
    // The event ids of the entries written under the data file's source since the test began.
    std::vector<int> EventIds() const { return casperon::testing::EventIds(events, "XBSDK.casperon.1"); }

    fs::path folder, events;
    std::unique_ptr<TextOwner> owner;
    // Made anew with each test's fixture, so no name is remembered from the test before. The class
    // identifier is the one that saved files carry.
    CDataFile file{CLSID_VarnoXBLocalProfiles};
};

TEST_F(DataFile, ASaveIsAnOwnerOnlyCompoundFileOfTheClassThatLoadsBack) {
    const fs::path path = folder / "one.dat";
    // FALSE means that the name is not remembered, so there is no current file afterwards and the
    // load below is still open to any name.
    ASSERT_EQ(file.Save(Name(path), FALSE, *owner), S_OK);
    EXPECT_EQ(CurrentFile(), "<none>");
    CLSID clsid{};
    ASSERT_EQ(GetClassFile(Name(path), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VarnoXBLocalProfiles);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Reading and writing for the owner, and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ASSERT_EQ(file.Load(Name(path), *owner), S_OK);
    EXPECT_EQ(owner->loaded, owner->content);
    // A successful load stamps the document's root with this process's id.
    EXPECT_EQ(QVR::GetAttributeValue(root, "pid"), std::to_string(::getpid()));
    EXPECT_EQ(CurrentFile(), path.string());
    // The file is already the current one, so the second load answers S_FALSE without calling the
    // owner, whose count stays at 1.
    EXPECT_EQ(file.Load(Name(path), *owner), S_FALSE);
    EXPECT_EQ(owner->loads, 1);
    EXPECT_TRUE(EventIds().empty());
}

TEST_F(DataFile, ARememberedNameIsTheOnlyOneLoadTakesAndIsComparedExactly) {
    const fs::path path = folder / "one.dat", upper = folder / "ONE.dat";
    // TRUE makes the saved name the current one, which binds the object to it just as a load does.
    ASSERT_EQ(file.Save(Name(path), TRUE, *owner), S_OK);
    EXPECT_EQ(CurrentFile(), path.string());
    // The copy makes sure that a good file exists under the other name, so the refusal can only
    // come from the name, which differs in case alone.
    fs::copy_file(path, upper);
    EXPECT_EQ(file.Load(Name(upper), *owner), TLB_QVR_E_LOADOBJECT_ALREADYINITIALIZED);
    const std::string description = TakeErrorDescription();
    EXPECT_EQ(ErrorCodesIn(description), (Codes{"0x8215044b"}));
    // The message names the file that the object is already bound to, not the one asked for.
    EXPECT_NE(description.find(path.string()), std::string::npos);
    fs::remove(path);
    EXPECT_EQ(file.Load(Name(path), *owner), S_FALSE) << "nothing is read again, gone or not";
    EXPECT_EQ(owner->loads, 0);
}

TEST_F(DataFile, ALongNameIsKeptWhole) {
    // The three names alone come to 200 + 200 + 204 = 604 characters, well beyond the 260 of
    // MAX_PATH, while each stays below the usual limit of 255 for a single name.
    const fs::path deep = folder / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(deep);
    const fs::path path = deep / (std::string(200, 'f') + ".dat");
    ASSERT_EQ(file.Save(Name(path), TRUE, *owner), S_OK);
    EXPECT_EQ(CurrentFile(), path.string());
}

TEST_F(DataFile, ASaveOverAnOldFileLeavesItAsBakEvenWhenItWasReadOnly) {
    const fs::path path = folder / "one.dat", backup = folder / "one.bak";
    ASSERT_EQ(file.Save(Name(path), FALSE, *owner), S_OK);
    const std::string first = casperon::testing::ReadBytes(path);
    // A read-only file must not stop the save from moving it aside.
    fs::permissions(path, fs::perms::owner_read);
    owner->content = R"(<casperon version="3.2.10.0"><profiles name="second"/></casperon>)";
    ASSERT_EQ(file.Save(Name(path), FALSE, *owner), S_OK);
    // The backup is the old file byte for byte, and the new content is found only under the
    // original name.
    EXPECT_EQ(casperon::testing::ReadBytes(backup), first);
    EXPECT_NE(casperon::testing::ReadBytes(path), first);
    struct stat status {};
    ASSERT_EQ(::stat(backup.c_str(), &status), 0);
    // Group and others get no rights on the backup either; the owner's own bits are left open.
    EXPECT_EQ(status.st_mode & 0077, 0u);
}

TEST_F(DataFile, AContentThatFailsIsNotWrittenAndNotLogged) {
    const fs::path path = folder / "one.dat";
    ASSERT_EQ(file.Save(Name(path), FALSE, *owner), S_OK);
    const std::string first = casperon::testing::ReadBytes(path);
    // A failure that the owner returns comes out as TLB_QVR_E_SAVEFAILED. The old file stays, the
    // name is not remembered in spite of TRUE, and the event log gets no entry.
    owner->saveResult = E_FAIL;
    EXPECT_EQ(file.Save(Name(path), TRUE, *owner), TLB_QVR_E_SAVEFAILED);
    EXPECT_EQ(casperon::testing::ReadBytes(path), first);
    EXPECT_EQ(CurrentFile(), "<none>");
    EXPECT_TRUE(EventIds().empty());
    // S_FALSE is a success code to COM, yet it must not pass for a written content.
    owner->saveResult = S_FALSE;
    EXPECT_EQ(file.Save(Name(path), TRUE, *owner), TLB_QVR_E_SAVEFAILED);
}

TEST_F(DataFile, AFailedCommitIsAFailedSaveThatKeepsTheOldFile) {
    const fs::path closed = folder / "closed", path = closed / "one.dat";
    fs::create_directories(closed);
    // Writes the old file while the folder is still open.
    ASSERT_EQ(file.Save(Name(path), FALSE, *owner), S_OK);
    const std::string first = casperon::testing::ReadBytes(path);
    // Lives outside the callback so that the folder stays closed while the save goes on to its
    // commit, and until the test ends.
    std::unique_ptr<UnwritableFolder> guard;
    owner->duringSave = [&] {
        guard = std::make_unique<UnwritableFolder>(closed);
    };
    const HRESULT saved = file.Save(Name(path), TRUE, *owner);
    // Where closing the folder has no effect, the save has nothing to fail on and the checks below
    // would prove nothing.
    if (!guard || !guard->effective())
        GTEST_SKIP() << "the folder cannot be closed to new files here";
    EXPECT_TRUE(FAILED(saved));
    EXPECT_EQ(casperon::testing::ReadBytes(path), first);
    EXPECT_EQ(CurrentFile(), "<none>");
    // Unlike a content that the owner refuses, a failed commit is logged, with event id 2.
    EXPECT_EQ(EventIds(), (std::vector<int>{2}));
}

TEST_F(DataFile, AnErrorThrownByTheContentIsAFailedSaveWithItsEntry) {
    owner->duringSave = [] {
        // A thrown error keeps its own code, so E_OUTOFMEMORY comes out of Save and not the
        // general code for a returned failure, and it is logged with id 2 as well.
        throw tessaly::com::ComError(E_OUTOFMEMORY);
    };
    EXPECT_EQ(file.Save(Name(folder / "one.dat"), TRUE, *owner), E_OUTOFMEMORY);
    EXPECT_FALSE(fs::exists(folder / "one.dat"));
    EXPECT_EQ(EventIds(), (std::vector<int>{2}));
}

TEST_F(DataFile, NamesThatAreNone) {
    // A null name and an empty one are told apart: null is E_POINTER in both methods, while empty
    // gives each method its own code. None of the four calls leaves an error report or a log
    // entry.
    EXPECT_EQ(file.Save(nullptr, TRUE, *owner), E_POINTER);
    EXPECT_EQ(file.Save(u"", TRUE, *owner), E_INVALIDARG);
    EXPECT_EQ(file.Load(nullptr, *owner), E_POINTER);
    EXPECT_EQ(file.Load(u"", *owner), TLB_QVR_E_LOADINVALIDARGS);
    EXPECT_TRUE(ErrorCodes().empty());
    LPOLESTR name = nullptr;
    EXPECT_EQ(file.GetCurFile(&name), E_FAIL);
    EXPECT_FALSE(name);
    EXPECT_TRUE(EventIds().empty());
}

// Runs through files that fail at different checks, from one that does not exist to one of the
// wrong release.
TEST_F(DataFile, FilesThatAreNoDataFileOfThisApplicationAreRefusedBeforeTheOwnerReadsThem) {
    struct Case {
        const char* label;
        std::string text;
        bool compound;
        HRESULT result;
        bool logged;
    };
    // The third column says whether the text is wrapped in a compound file. The root with a
    // capital C fails because XML names are case-sensitive, and a missing version counts as a
    // mismatch.
    const Case cases[] = {
        {"missing", "", false, TLB_QVR_E_LOADINVALIDARGS, true},
        {"plain XML", "<casperon version=\"3.2.10.0\"/>", false, TLB_QVR_E_LOADINVALIDARGS, true},
        {"no XML", "casperon", true, TLB_QVR_E_LOADFROMFILEFAILED, true},
        {"root of another case", "<Casperon version=\"3.2.10.0\"/>", true, TLB_QVR_E_LOADFROMFILEFAILED,
         true},
        {"another release", "<casperon version=\"3.3.0\"/>", true, TLB_QVR_E_INVALIDFILEVERSION, false},
        {"no version", "<casperon/>", true, TLB_QVR_E_INVALIDFILEVERSION, false},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / (std::string(c.label) + ".dat");
        // Three ways to prepare the file: a compound file, plain bytes, or none at all when the
        // text is empty, as for "missing".
        if (c.compound)
            ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(path, c.text));
        else if (!c.text.empty())
            casperon::testing::WriteBytes(path, c.text);
        // The log is removed before each load, so the ids read below belong to this case alone.
        fs::remove(events);
        EXPECT_EQ(file.Load(Name(path), *owner), c.result) << c.label;
        const std::string description = TakeErrorDescription();
        EXPECT_NE(description.find(path.string()), std::string::npos) << c.label << description;
        // A version mismatch is reported to the caller but not logged; the other refusals are
        // logged with event id 1.
        EXPECT_EQ(EventIds(), c.logged ? std::vector<int>{1} : std::vector<int>{}) << c.label;
    }
    // Checked after the loop for all cases together: the owner was never asked, the root got no
    // process stamp, and no name was kept.
    EXPECT_EQ(owner->loads, 0);
    EXPECT_EQ(Xml("/casperon"), "<casperon/>");
    EXPECT_EQ(CurrentFile(), "<none>");
}

TEST_F(DataFile, TheVersionMismatchNamesBothVersionsAndTheFile) {
    const fs::path path = folder / "old.dat";
    ASSERT_NO_FATAL_FAILURE(casperon::testing::WriteDataFile(path, "<casperon version=\"3.3.0\"/>"));
    EXPECT_EQ(file.Load(Name(path), *owner), TLB_QVR_E_INVALIDFILEVERSION);
    // The application's version comes first and the file's last, with the path between them.
    EXPECT_NE(TakeErrorDescription().find("version mismatch: XBSDK version is 3.2.10.0 and file " +
                                          path.string() + " version is 3.3.0."),
              std::string::npos);
}

TEST_F(DataFile, AnOwnerThatRefusesTheContentFailsTheLoad) {
    const fs::path path = folder / "one.dat";
    ASSERT_EQ(file.Save(Name(path), FALSE, *owner), S_OK);
    owner->loadResult = TLB_QVR_E_INVALIDXMLFILE;
    // The owner's own code comes out of Load unchanged, unlike a failure returned during a save.
    EXPECT_EQ(file.Load(Name(path), *owner), TLB_QVR_E_INVALIDXMLFILE);
    EXPECT_EQ(ErrorCodes(), (Codes{"0x82150411"}));
    // The stamp is put on only after the owner has taken the content, so a refusal leaves the root
    // bare.
    EXPECT_EQ(Xml("/casperon"), "<casperon/>") << "no process stamp";
    EXPECT_EQ(CurrentFile(), "<none>");
    owner->loadResult = S_OK;
    // The failed load bound the object to no file, so the same object can load the same name once
    // the owner agrees.
    EXPECT_EQ(file.Load(Name(path), *owner), S_OK);
}

} // namespace
} // namespace ulvenic::testing
