// What an execution refuses or survives: a link planted at the temporary folder's path, an early move that
// fails, a destination over the length limit, target folders that cannot take the file, a busy file, and a
// QVRProcess mutex its owner left behind.
#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "execution_fixture.h"
#include "os/folders.h"
#include "testsupport/unwritable_folder.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::UnwritableFolder;

// HRESULT is signed and the ids in the event records are not. The cast keeps the 32 bits, so a
// negative code compares equal to its record: 0x80004005 is -2147467259 as an HRESULT and
// 2147500037 here.
constexpr std::uint32_t kId(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// Each test makes a flow with Flow, sets up the obstacle, executes and then compares four views of
// the outcome: the reports, the event records, the flow log and the files on disk. The obstacle
// has to be in place before Execute, and where it concerns the temporary folder the flow has to
// exist first, because the folder's name comes from its identifier. Run sets the mark that Records
// and FlowLogSinceMark read from.
class Refusals : public Execution {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Execution::SetUp());
        callback = NewCallback();
        target = work / "Scans";
        received = ftpRoot / "in" / "Doc.pdf";
        Write(received, "scan");
        // This file takes the name the rename step would give, so a file renamed in the target
        // becomes "Image (2).pdf". Its content, "kept", shows whether it was overwritten. Writing
        // it also creates the target folder.
        Write(target / "Image.pdf", "kept");
    }
    void TearDown() override {
        callback.Release();
        Execution::TearDown();
    }
    // The three flags switch the steps; the settings below them are written in any case. The
    // prefix makes Doc.pdf into Image.pdf. Tests that leave the move off pass an empty path for
    // the target.
    CComPtr<IVarnoXBFlow> Flow(bool move, bool rename, bool launch, const fs::path& to) {
        return NewFlow({{u"MoveToFolder", CComVariant(move)},
                        {u"OverrdScanfileName", CComVariant(rename)},
                        {u"LaunchPgm", CComVariant(launch)},
                        {u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Image")},
                        {u"MoveToFolder/TargetPath", CComVariant(CComBSTR(std::string_view(to.string())))},
                        {u"LaunchPgm/AppPath", CComVariant(CComBSTR(std::string_view(launcher.string())))}});
    }
    // Takes eight characters of the identifier after its first one: an identifier starting with
    // {12345678 gives QVR~12345678.
    static fs::path TemporaryFolderOf(IVarnoXBFlow* flow) {
        return tessaly::os::privateTempRoot() / ("QVR~" + IdOf(flow).substr(1, 8));
    }
    // Executes the received file with the callback and waits for that many reports.
    void Run(IVarnoXBFlow* flow, std::size_t reports) {
        // The mark is set before Execute so that the lines of this execution are all after it. The
        // assertions here are fatal in this function alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        Mark();
        callback->events.clear();
        ASSERT_EQ(flow->Execute(CComBSTR(std::string_view(received.string())), CComBSTR(u""), 0, 0,
                                VARIANT_FALSE, callback),
                  S_OK);
        // Waits for at least that many reports; the exact list is for the caller to compare
        // through Reported().
        ASSERT_TRUE(WaitFor([&] { return callback->events.size() >= reports; })) << callback->events.size();
    }
    // Gives "name source" for each report in order of arrival, for example "error
    // QVR.MoveToFolder", leaving out the text and the cookie.
    std::vector<std::string> Reported() const {
        std::vector<std::string> names;
        for (const FlowEvent& event : callback->events)
            names.push_back(event.name + " " + event.source);
        return names;
    }
    std::vector<std::uint32_t> Records() const {
        return EventIds(EventsSinceMark(), "XBSDK.VarnoFlowLgcy.1");
    }

    CComPtr<FlowCallback> callback;
    fs::path received, target;
};

TEST_F(Refusals, ALinkAtTheTemporaryFoldersPathIsNotFollowed) {
    const CComPtr<IVarnoXBFlow> flow = Flow(false, true, true, {});
    const fs::path elsewhere = work / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(tessaly::os::privateTempRoot());
    // The link sits exactly where the flow will want its temporary folder and leads to an empty
    // folder, so anything written through it would show up in elsewhere.
    fs::create_directory_symlink(elsewhere, TemporaryFolderOf(flow));
    ASSERT_NO_FATAL_FAILURE(Run(flow, 3));
    EXPECT_EQ(Reported(),
              (std::vector<std::string>{"error QVR.MoveToFolder", "OverrdScanfileName QVR.OverrdScanfileName",
                                        "LaunchPgm QVR.LaunchPgm"}))
        << "the file took the other order, the failure reported";
    // The move step is off, so the file is renamed in the folder where it was received, and
    // Image.pdf is free there.
    const fs::path renamed = received.parent_path() / "Image.pdf";
    EXPECT_EQ(Read(renamed), "scan");
    EXPECT_EQ(OutputOf(flow), renamed.string());
    EXPECT_TRUE(WaitFor([&] { return Launches().size() == 1; }));
    EXPECT_TRUE(Tree(elsewhere).empty()) << "nothing was written through the link";
    EXPECT_TRUE(fs::is_symlink(TemporaryFolderOf(flow)));
    const auto records = EventsSinceMark();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].eventId, kId(TLB_QVR_E_MOV_SYSTEM_ERROR_MSG));
    EXPECT_EQ(records[0].strings.at(0), TemporaryFolderOf(flow).string());
    // The first two records belong to the refused temporary folder; the rename and the launch then
    // succeed as if it had not been tried.
    EXPECT_EQ(Records(),
              (std::vector<std::uint32_t>{kId(TLB_QVR_E_MOV_SYSTEM_ERROR_MSG), kId(TLB_QVR_E_MOVEFILE_FAIL),
                                          kId(TLB_QVR_I_RNFILE_SUCCESS), kId(TLB_QVR_I_LNH_APP_SUCCESS)}));
}

TEST_F(Refusals, AFailedEarlyMoveEndsInTheOtherOrder) {
    const CComPtr<IVarnoXBFlow> flow = Flow(true, true, true, target);
    const fs::path temporary = TemporaryFolderOf(flow);
    fs::create_directories(tessaly::os::privateTempRoot());
    fs::create_directory(temporary);
    fs::permissions(temporary, fs::perms(0700));
    // The folder is a real one, open to its owner, and then loses its write permission, which is
    // what makes the early move fail. The guard stays in scope for the whole execution. An account
    // that ignores permissions, such as root, cannot run this case and skips it.
    const UnwritableFolder locked(temporary);
    if (!locked.effective())
        GTEST_SKIP() << "this machine lets the test write into a read-only folder";
    ASSERT_NO_FATAL_FAILURE(Run(flow, 4));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"error QVR.MoveToFolder", "MoveToFolder QVR.MoveToFolder",
                                                    "OverrdScanfileName QVR.OverrdScanfileName",
                                                    "LaunchPgm QVR.LaunchPgm"}));
    // The source folder is reported with a slash at its end and the destination without one.
    EXPECT_EQ(callback->events[0].value, "Failed to move the file Doc.pdf from " +
                                             received.parent_path().string() + "/ to " + temporary.string() +
                                             "\r\n");
    EXPECT_EQ(Read(target / "Image (2).pdf"), "scan") << "moved to the target, then renamed there";
    EXPECT_EQ(Read(target / "Image.pdf"), "kept");
    EXPECT_FALSE(fs::exists(received));
    EXPECT_TRUE(Tree(temporary).empty());
    EXPECT_TRUE(WaitFor([&] { return Launches().size() == 1; }));
    // No CmdArg was set, so the file's final path is the program's one argument; a path in the
    // temporary or the received folder would mean the launch ran too early.
    EXPECT_EQ(Launches().at(0), (std::vector<std::string>{(target / "Image (2).pdf").string()}));
}

// The target's path leaves room for Image.pdf but not for Image(2).pdf: the file gets no name in the
// temporary folder, cannot be moved out under one either, and goes back to where it was received.
TEST_F(Refusals, AFileThatCanGetNoNameLeavesNothingInTheTemporaryFolder) {
    // The folder's path is 247 characters long: work, a slash and the n's. With "/Image.pdf" that
    // makes 257, with "/Image (2).pdf" 261. The subtraction is unsigned, so work itself has to be
    // shorter than 246 characters.
    const fs::path narrow = work / std::string(247 - work.string().size() - 1, 'n');
    // The free name has to be taken, or the file would simply become Image.pdf and fit.
    Write(narrow / "Image.pdf", "kept");
    const CComPtr<IVarnoXBFlow> flow = Flow(true, true, true, narrow);
    ASSERT_NO_FATAL_FAILURE(Run(flow, 3));
    // The first rename succeeds and is reported before the attempt to find a name in the target
    // fails; the failed move is reported last.
    EXPECT_EQ(Reported(),
              (std::vector<std::string>{"OverrdScanfileName QVR.OverrdScanfileName",
                                        "error QVR.OverrdScanfileName", "error QVR.MoveToFolder"}));
    EXPECT_TRUE(Tree(TemporaryFolderOf(flow)).empty());
    const fs::path back = received.parent_path() / "Image.pdf";
    EXPECT_EQ(Read(back), "scan") << "back where it was received, under its new name";
    EXPECT_EQ(OutputOf(flow), back.string());
    EXPECT_EQ(Read(narrow / "Image.pdf"), "kept");
    EXPECT_EQ(Records(),
              (std::vector<std::uint32_t>{kId(TLB_QVR_I_RNFILE_SUCCESS), kId(TLB_QVR_E_MOVFIL_GENFIL),
                                          kId(TLB_QVR_E_RENAME_FILE_FAIL), kId(TLB_QVR_E_MOVFIL_GENFIL_ERR),
                                          kId(TLB_QVR_E_MOVEFILE_FAIL)}));
    EXPECT_TRUE(Launches().empty()) << "a failed move ends the worker";
    const auto lines = FlowLogSinceMark();
    EXPECT_TRUE(Contains(lines, "Crashed in ProcessThreadScannedFile"));
}

TEST_F(Refusals, ADestinationOverTheLimitMovesNothing) {
    // Work, a slash and the d's make 251 characters, and "/Doc.pdf" brings the destination to 259,
    // the number expected in the record below. The folder is not created by the test.
    const fs::path deep = work / std::string(250 - work.string().size(), 'd');
    const CComPtr<IVarnoXBFlow> flow = Flow(true, false, false, deep);
    ASSERT_NO_FATAL_FAILURE(Run(flow, 1));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"error QVR.MoveToFolder"}));
    EXPECT_EQ(Read(received), "scan") << "nothing moved";
    EXPECT_EQ(OutputOf(flow), received.string());
    const auto records = EventsSinceMark();
    ASSERT_EQ(Records(),
              (std::vector<std::uint32_t>{kId(TLB_QVR_E_EVE_MOVEFILE), kId(TLB_QVR_E_MOVEFILE_FAIL)}));
    // The destination is logged in pieces, folder, separator and file name, with 259 as text at
    // the end.
    EXPECT_EQ(records[0].strings, (std::vector<std::string>{deep.string(), "/", "Doc.pdf", "259"}));
    EXPECT_TRUE(Contains(FlowLogSinceMark(), "Crashed in ProcessThreadScannedFile"));
}

TEST_F(Refusals, AnUnwritableTargetFolderIsReportedAndLosesNothing) {
    const CComPtr<IVarnoXBFlow> flow = Flow(true, false, false, target);
    const UnwritableFolder locked(target);
    if (!locked.effective())
        GTEST_SKIP() << "this machine lets the test write into a read-only folder";
    ASSERT_NO_FATAL_FAILURE(Run(flow, 1));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"error QVR.MoveToFolder"}));
    EXPECT_EQ(Read(received), "scan");
    EXPECT_EQ(Read(target / "Image.pdf"), "kept");
    const auto records = EventsSinceMark();
    ASSERT_EQ(Records(), (std::vector<std::uint32_t>{kId(TLB_QVR_E_MOV_SYSTEM_ERROR_MSG),
                                                     kId(TLB_QVR_E_MOVEFILE_FAIL)}));
    // The system's refusal is logged with the Windows wording of the error, next to the folder and
    // not the file.
    EXPECT_EQ(records[0].strings, (std::vector<std::string>{target.string(), "Access is denied."}));
}

TEST_F(Refusals, AFolderThatIsNoneGetsTheDiskSpaceReport) {
    // The target path names the existing file Image.pdf, so the destination would be
    // Image.pdf/Doc.pdf, a path below a regular file.
    const CComPtr<IVarnoXBFlow> flow = Flow(true, false, false, target / "Image.pdf");
    ASSERT_NO_FATAL_FAILURE(Run(flow, 1));
    EXPECT_EQ(Read(received), "scan");
    EXPECT_EQ(Read(target / "Image.pdf"), "kept");
    const auto records = EventsSinceMark();
    ASSERT_EQ(Records(),
              (std::vector<std::uint32_t>{kId(TLB_QVR_E_MOVE_FAIL), kId(TLB_QVR_E_MOVEFILE_FAIL)}));
    // The leading blank in " 0.00" is part of the expected string.
    EXPECT_EQ(records[0].strings,
              (std::vector<std::string>{"Draventh", received.string(),
                                        (target / "Image.pdf" / "Doc.pdf").string(), " 0.00"}));
}

TEST_F(Refusals, ARenameThatFailsIsReportedWithThePathsLength) {
    const CComPtr<IVarnoXBFlow> flow = Flow(false, true, false, {});
    // Renaming changes the folder's entries, so it is the folder that has to be read-only; the
    // file's own permissions would not stop it.
    const UnwritableFolder locked(received.parent_path());
    if (!locked.effective())
        GTEST_SKIP() << "this machine lets the test write into a read-only folder";
    ASSERT_NO_FATAL_FAILURE(Run(flow, 1));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"error QVR.OverrdScanfileName"}));
    EXPECT_EQ(Read(received), "scan");
    const auto records = EventsSinceMark();
    ASSERT_EQ(Records(),
              (std::vector<std::uint32_t>{kId(TLB_QVR_E_RENAME_FILE_FAIL), kId(TLB_QVR_E_EVE_RENAMEFILE)}));
    // The second record carries the path and its length in characters as decimal text, so the
    // expected number is computed from the path at hand.
    EXPECT_EQ(records[1].strings,
              (std::vector<std::string>{received.string(), std::to_string(received.string().size())}));
    EXPECT_TRUE(Contains(FlowLogSinceMark(), "Rename operation of " + received.string() + " Failed"));
    EXPECT_EQ(OutputOf(flow), received.string());
}

TEST_F(Refusals, ABusyFileGetsOnePauseAndIsRenamedAnyway) {
    std::string report;
    const auto holder = Helper({"share", received.string(), "rw", "all"}, report);
    // The helper answers "held" once it has the file open; executing earlier could find the file
    // free and log no pause.
    ASSERT_EQ(report, "held");
    const CComPtr<IVarnoXBFlow> flow = Flow(false, true, false, {});
    ASSERT_NO_FATAL_FAILURE(Run(flow, 1));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"OverrdScanfileName QVR.OverrdScanfileName"}));
    EXPECT_TRUE(Contains(FlowLogSinceMark(), "Rename operation of " + received.string() + " is Sleeping"));
    EXPECT_EQ(Read(received.parent_path() / "Image.pdf"), "scan");
    // The helper is killed last, so the file was still held when it was renamed.
    Kill(*holder);
}

// Calls Execute directly, because Run would hide the time it takes. With the mutex held elsewhere,
// the worker moves the file and then stops before the rename, so one report arrives first and the
// second only after the owner is gone.
TEST_F(Refusals, AProcessMutexItsOwnerLeftCountsAsTakenAndTheOutputWaitsForTheWorker) {
    std::string report;
    const auto holder = Helper({"hold-mutex", "QVRProcess"}, report);
    ASSERT_EQ(report, "held");
    const CComPtr<IVarnoXBFlow> flow = Flow(true, true, false, target);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(flow->Execute(CComBSTR(std::string_view(received.string())), CComBSTR(u""), 0, 0, VARIANT_FALSE,
                            callback),
              S_OK);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound lies 100 ms under the 3 s so that coarse timing does not fail the test; the
    // upper one shows that Execute gives up waiting although the mutex is still held.
    EXPECT_GE(waited, std::chrono::milliseconds(2900)) << "Execute waits for its worker for 3 s";
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_TRUE(WaitFor([&] { return callback->events.size() == 1; })) << "the move before the lock";
    // The owner dies holding the mutex while GetOutputFilePath waits for the worker.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Kill(*holder);
    });
    // The new name proves the wait, since before the rename the file was still Doc.pdf in the
    // target. The check is not fatal: returning before join() would destroy a running std::thread
    // and end the process.
    EXPECT_EQ(OutputOf(flow), (target / "Image (2).pdf").string());
    killer.join();
    EXPECT_TRUE(WaitFor([&] { return callback->events.size() == 2; }));
    EXPECT_EQ(Read(target / "Image (2).pdf"), "scan");
}

} // namespace
} // namespace draventh::testing
