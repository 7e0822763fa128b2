// The move step on its own: free names in a folder of clashing names, keeping a copy, the FTP root folder as
// the default, a folder made one level deep, and the event-log diagnosis of the folders a move fails in.
#include "steps/move_to_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "framework/folders.h"
#include "os/folders.h"
#include "records.h"
#include "testsupport/unwritable_folder.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;

// Runs CQVRMoveToFolder on single files and checks the file system, the reported path and the
// event log. Each test has a private folder with a source for received scans and a target already
// holding four clashing names. A step is configured through its options, then executed; success
// shows in NewFilePath, failure in the return code, LastAttemptedDestination and a record in the
// log.
class MoveStep : public ::testing::Test {
protected:
    void SetUp() override {
        events = temp.path() / "events.jsonl";
        // The event log is directed to a file in this test's own folder, so a test that counts
        // records sees just its own. TearDown removes the variable again.
        setenv("TESSALY_EVENTLOG", events.c_str(), 1);
        source = temp.path() / "received";
        target = temp.path() / "Scans";
        fs::create_directories(source);
        fs::create_directories(target);
        // Doc.pdf and Doc.PDF are two files here, which needs a file system that distinguishes
        // case. Each file holds its own name, so ExpectTargetKept notices if one was overwritten.
        for (const char* name : {"Doc.pdf", "Doc(2).pdf", "Doc.PDF", "Doc.docx"})
            std::ofstream(target / name) << "kept " << name;
    }
    void TearDown() override { unsetenv("TESSALY_EVENTLOG"); }
    // The content starts with "scan" where the target's files start with "kept", so a test can
    // tell which file ended up under a name.
    std::string Received(const std::string& name) const {
        std::ofstream(source / name) << "scan " << name;
        return (source / name).string();
    }
    void Configure(CQVRMoveToFolder& step, const fs::path& folder, bool keepCopy = false) const {
        ASSERT_EQ(step.SetOption(u"TargetPath", CComVariant(CComBSTR(std::string_view(folder.string())))),
                  S_OK);
        ASSERT_EQ(step.SetOption(u"KeepCopy", CComVariant(keepCopy)), S_OK);
    }
    void ExpectTargetKept() const {
        for (const char* name : {"Doc.pdf", "Doc(2).pdf", "Doc.PDF", "Doc.docx"})
            EXPECT_EQ(testing::ReadFile(target / name), std::string("kept ") + name);
    }

    tessaly::os::PrivateTempFolder temp;
    fs::path events, source, target;
};

TEST_F(MoveStep, AFileTakesTheFirstFreeNameAndNothingIsReplaced) {
    // Doc.pdf and Doc(2).pdf are taken, so that scan becomes Doc(3).pdf. For Doc.PDF the name
    // Doc(2).PDF is free, because Doc(2).pdf differs in case. None of the results blocks another,
    // so the order of the map does not matter.
    const std::map<std::string, std::string> expected{{"Doc.pdf", "Doc(3).pdf"},
                                                      {"Doc.PDF", "Doc(2).PDF"},
                                                      {"Doc.docx", "Doc(2).docx"},
                                                      {"New.pdf", "New.pdf"}};
    for (const auto& [name, moved] : expected) {
        CQVRMoveToFolder step;
        Configure(step, target);
        const std::string file = Received(name);
        ASSERT_EQ(step.Execute(file, ""), S_OK) << name;
        EXPECT_EQ(step.NewFilePath(), (target / moved).string());
        EXPECT_EQ(testing::ReadFile(target / moved), "scan " + name);
        EXPECT_FALSE(fs::exists(file));
        CComVariant path;
        // The path is also readable as an option and must agree with NewFilePath.
        ASSERT_EQ(step.GetOption(u"NewFilePath", &path), S_OK);
        EXPECT_EQ(CComBSTR(path.bstrVal).utf8(), (target / moved).string());
    }
    ExpectTargetKept();
}

TEST_F(MoveStep, KeepCopyLeavesTheReceivedFile) {
    CQVRMoveToFolder step;
    Configure(step, target, true);
    const std::string file = Received("Doc.pdf");
    ASSERT_EQ(step.Execute(file, ""), S_OK);
    EXPECT_EQ(testing::ReadFile(file), "scan Doc.pdf");
    EXPECT_EQ(testing::ReadFile(target / "Doc(3).pdf"), "scan Doc.pdf");
    ExpectTargetKept();
}

TEST_F(MoveStep, WithoutATargetTheFileGoesToTheFtpRootFolder) {
    const fs::path root = QVR::GetFtpRootFolder();
    ASSERT_FALSE(root.empty());
    // Removing the folder makes the step create it, and also clears a Doc.pdf left by an earlier
    // run, which would turn the expected name into Doc(2).pdf.
    fs::remove_all(root);
    CQVRMoveToFolder step;
    const std::string file = Received("Doc.pdf");
    // Configure was not called, so TargetPath is unset and the default folder applies.
    ASSERT_EQ(step.Execute(file, ""), S_OK);
    EXPECT_EQ(step.NewFilePath(), (root / "Doc.pdf").string());
    EXPECT_TRUE(fs::is_regular_file(root / "Doc.pdf")) << "the folder was made";
}

TEST_F(MoveStep, OneMissingLevelIsMadeTwoAreAFailureWithItsReason) {
    CQVRMoveToFolder made;
    Configure(made, target / "new");
    ASSERT_EQ(made.Execute(Received("a.pdf"), ""), S_OK);
    EXPECT_TRUE(fs::exists(target / "new" / "a.pdf"));

    CQVRMoveToFolder failed;
    // Neither "two" nor "levels" exists, and the step makes no more than the last level.
    Configure(failed, target / "two" / "levels");
    const std::string file = Received("b.pdf");
    EXPECT_EQ(failed.Execute(file, ""), E_FAIL);
    EXPECT_TRUE(fs::exists(file)) << "nothing lost";
    // After a failure the new path stays empty; the destination that was tried is kept separately.
    EXPECT_TRUE(failed.NewFilePath().empty());
    EXPECT_EQ(failed.LastAttemptedDestination(), (target / "two" / "levels" / "b.pdf").string());
    const auto records = testing::ReadEvents(events);
    // One record for two steps: the successful move above logged nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, static_cast<std::uint32_t>(TLB_QVR_E_MOV_SYSTEM_ERROR_MSG));
    ASSERT_EQ(records[0].strings.size(), 2u);
    EXPECT_EQ(records[0].strings[0], (target / "two" / "levels").string());
    EXPECT_FALSE(records[0].strings[1].empty()) << "the system's text";
}

TEST_F(MoveStep, AnUnwritableFolderIsReportedAsSuch) {
    const tessaly::testing::UnwritableFolder locked(target);
    // Read-only permissions do not stop a privileged user such as root; the move would then
    // succeed and the expectations below would not apply.
    if (!locked.effective())
        GTEST_SKIP() << "this machine lets the test write into a read-only folder";
    CQVRMoveToFolder step;
    Configure(step, target);
    const std::string file = Received("New.pdf");
    EXPECT_EQ(step.Execute(file, ""), E_FAIL);
    EXPECT_EQ(testing::ReadFile(file), "scan New.pdf");
    const auto records = testing::ReadEvents(events);
    // Asserted before records[0] is used, since indexing an empty list would be undefined
    // behaviour.
    ASSERT_EQ(testing::EventIds(records, "XBSDK.VarnoFlowLgcy.1"),
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(TLB_QVR_E_MOV_SYSTEM_ERROR_MSG)}));
    EXPECT_EQ(records[0].strings[0], target.string());
    EXPECT_EQ(records[0].strings[1], "Access is denied.");
}

TEST_F(MoveStep, AFolderThatLooksUsableGetsTheDiskSpaceHint) {
    // A file where the folder should be: the folder diagnosis finds nothing wrong with it.
    const fs::path notAFolder = target / "Doc.docx";
    CQVRMoveToFolder step;
    Configure(step, notAFolder);
    const std::string file = Received("New.pdf");
    EXPECT_EQ(step.Execute(file, ""), E_FAIL);
    EXPECT_TRUE(fs::exists(file));
    const auto records = testing::ReadEvents(events);
    ASSERT_EQ(records.size(), 1u);
    // With no fault found in the folder, the general move failure is logged instead of the system
    // error of the two tests above, and it names both the file and the destination tried.
    EXPECT_EQ(records[0].eventId, static_cast<std::uint32_t>(TLB_QVR_E_MOVE_FAIL));
    EXPECT_EQ(records[0].strings,
              (std::vector<std::string>{"Draventh", file, (notAFolder / "New.pdf").string(), " 0.00"}));
    // The file that stood in for the folder must survive the attempt too.
    ExpectTargetKept();
}

} // namespace
} // namespace draventh
