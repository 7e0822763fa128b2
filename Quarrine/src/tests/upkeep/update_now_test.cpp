// Update Now: the asynchronous repair of the AvailableScanners copiers with its Scanner Communication model,
// against two simulated copiers of which one refuses every profile; nothing to update; a second trigger while
// the first run is pending; starts that a copier refuses; failures before the model opens. The asynchronous
// delete run with its model.
#include "os/named_event.h"
#include "registry_values.h"
#include "tray/headless_ui.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {
namespace {

using UpdateNow = Upkeep;

constexpr char kSettings[] = "<EnableMeasures>TRUE</EnableMeasures><ProfileSaved>FALSE</ProfileSaved>"
                             "<RunWizard>TRUE</RunWizard><DiscardedScannerTimeout>5</DiscardedScannerTimeout>"
                             "<AutoProfileAddDelete>FALSE</AutoProfileAddDelete>";
// A stored password that does not unprotect: the driver refuses to start a save or a delete.
constexpr char kLocked[] = "password=\"tessaly-protected:1:AAAA\"";
constexpr char kUnreachable[] = "192.0.2.77";

// The headless port, recording besides whether each Scanner Communication model is brought to the top.
class TopRecordingUi : public HeadlessUi {
public:
    using HeadlessUi::HeadlessUi;
    void ShowSaveDialog(CSaveDialog& dialog, bool toTop) override {
        tops.push_back(toTop);
        HeadlessUi::ShowSaveDialog(dialog, toTop);
    }
    std::vector<bool> tops;
};

class UpdateNowRun : public UpdateNow {
protected:
    void SetUp() override {
        UpdateNow::SetUp();
        if (HasFatalFailure())
            return;
        WriteSettings(kSettings);
        programFolder = tessaly::os::dataRoot() / "programs";
        fs::create_directories(programFolder);
        std::ofstream(programFolder / "Brenvik.desktop")
            << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
        casperon::testing::SetRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "ProgramFolder",
                                             programFolder.string());
    }
    void Install(const std::string& goodOpcode, const std::string& refusingOpcode,
                 const std::string& goodAttributes = {}, const std::string& refusingAttributes = {}) {
        ASSERT_NO_FATAL_FAILURE(
            Document(Copier(Address("good"), "g", {{"Front", goodOpcode}}, goodAttributes) +
                         Copier(Address("refusing"), "r", {{"Back", refusingOpcode}}, refusingAttributes),
                     quellin::testing::CopiersXml("xbtools_Copiers", {"g", "r"})));
    }
    // The port from now on records whether each model is brought to the top.
    std::vector<bool>& RecordTops() {
        auto ui = std::make_unique<TopRecordingUi>(app->Logger());
        std::vector<bool>& tops = ui->tops;
        app->SetUi(std::move(ui));
        return tops;
    }
    // The log written since that size.
    std::string LogSince(std::size_t size) const { return UpkeepLog().substr(size); }
    const SaveDialogRow* RowOf(const std::string& profile) const {
        for (const SaveDialogRow& row : g_pSaveDialog->ResultRows())
            if (row.profile == profile)
                return &row;
        return nullptr;
    }

    fs::path programFolder;
};

TEST_F(UpdateNowRun, OneCopierSavesOneRefusesAndTheModelShowsBothUntilClose) {
    ASSERT_NO_FATAL_FAILURE(Install("ADD", "ADD"));
    app->Tray().OnUpdateNow();
    EXPECT_EQ(g_nUpkeepState, 2);
    ASSERT_TRUE(g_pSaveDialog) << UpkeepLog();
    EXPECT_TRUE(tessaly::os::NamedEvent::exists(kScannerCommunication));
    EXPECT_EQ(g_pSaveDialog->Total(), 2);
    ASSERT_TRUE(RunFinished()) << UpkeepLog();

    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"});
    EXPECT_EQ(Posted("refusing"), std::vector<std::string>{"ADD Back"});
    ASSERT_EQ(g_pSaveDialog->Rows(), 2);
    const SaveDialogRow* saved = RowOf("Front");
    const SaveDialogRow* failed = RowOf("Back");
    ASSERT_TRUE(saved && failed);
    EXPECT_EQ(saved->status, "Added");
    EXPECT_FALSE(saved->error);
    EXPECT_EQ(failed->status.rfind("Failed ", 0), 0u) << failed->status;
    EXPECT_NE(failed->status.find('-'), std::string::npos) << failed->status;
    EXPECT_TRUE(failed->error);
    EXPECT_EQ(g_pSaveDialog->StatusText(), "Finished 1 of 2 operations successfully.");
    EXPECT_TRUE(g_pSaveDialog->CloseEnabled());
    EXPECT_TRUE(g_pSaveDialog->DetailsShown()) << "a failed row shows the details";
    EXPECT_EQ(g_pSaveDialog->Progress(), g_pSaveDialog->ProgressRange());

    // The refusing copier keeps the evidence; the other one has a clean record.
    EXPECT_NE(Of(Address("refusing"), "@initial_fail_stamp"), "");
    EXPECT_EQ(Of(Address("refusing"), "@current_fail_stamp"), Of(Address("refusing"), "@initial_fail_stamp"));
    EXPECT_EQ(Of(Address("good"), "@failcount"), "0");
    EXPECT_EQ(Of(Address("good"), "@current_fail_stamp"), "0");
    // The first saved profile settles the setup flow and removes the desktop program's entry.
    std::string value;
    QVR::ReadQvrConfigValue("ProfileSaved", value);
    EXPECT_EQ(value, "TRUE");
    QVR::ReadQvrConfigValue("RunWizard", value);
    EXPECT_EQ(value, "FALSE");
    EXPECT_FALSE(fs::exists(programFolder / "Brenvik.desktop"));

    // Until Close the update counts as running.
    EXPECT_EQ(g_nUpkeepState, 2);
    EXPECT_TRUE(tessaly::os::NamedEvent::exists(kScannerCommunication));
    g_pSaveDialog->OnEnter();
    EXPECT_FALSE(g_pSaveDialog) << "Enter closes a finished run";
    EXPECT_FALSE(tessaly::os::NamedEvent::exists(kScannerCommunication));
    EXPECT_EQ(g_nUpkeepState, 0);
    EXPECT_FALSE(g_pProfileUpdate);
    EXPECT_TRUE(Logged("UiPort - Scanner Communication row: " + Address("good") + " | Front | Added") ||
                Logged("| Front | Added"))
        << UpkeepLog();
}

TEST_F(UpdateNowRun, WithNothingToUpdateTheMessageIsLoggedAndTheStateStays) {
    ASSERT_NO_FATAL_FAILURE(Install("NOOP", "NOOP"));
    std::string recorded;
    app->UpdatePrevHostIp(true, recorded);
    app->Tray().OnUpdateNow();
    EXPECT_FALSE(g_pSaveDialog);
    EXPECT_FALSE(g_pProfileUpdate);
    EXPECT_EQ(g_nUpkeepState, 0);
    EXPECT_TRUE(Logged("UiPort - message box Quarrine: There are no profiles to Update")) << UpkeepLog();
    EXPECT_TRUE(Posted("good").empty());
    EXPECT_FALSE(tessaly::os::NamedEvent::exists(kScannerCommunication));
}

TEST_F(UpdateNowRun, ASecondTriggerWhileTheRunIsPendingIsRefusedAndTheFirstFinishes) {
    sim->script("good", R"([{"path": "/qvr.html", "method": "POST", "times": "always", "status": 200,
        "reason": "OK", "headers": [["Extend-varno-setting-status", "0"]], "delay": 3,
        "body": "<html><body>Setting done.</body></html>"}])");
    ASSERT_NO_FATAL_FAILURE(Install("ADD", "ADD"));
    app->Tray().OnUpdateNow();
    ASSERT_TRUE(g_pSaveDialog);
    CProfileUpdate* const first = g_pProfileUpdate;
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->IsFinished());
    app->Tray().OnUpdateNow();
    app->Tray().AutoRegisterProfiles();
    EXPECT_EQ(g_pProfileUpdate, first) << "the pending run's object stays current";
    EXPECT_TRUE(Logged("CSystemTray::OnUpdateNow() - refused")) << UpkeepLog();
    EXPECT_TRUE(Logged("(CSystemTray::AutoRegisterProfiles() - refused")) << UpkeepLog();
    ASSERT_TRUE(RunFinished()) << UpkeepLog();
    EXPECT_EQ(g_pSaveDialog->StatusText(), "Finished 1 of 2 operations successfully.");
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"});
    EXPECT_TRUE(g_pSaveDialog->OnClose());
    EXPECT_EQ(g_nUpkeepState, 0);
}

// A save that the copier refuses to start is a failed operation that leaves nothing pending and adds no row;
// the summary counts the saved rows, so a run in which nothing started shows 0 of its total.
TEST_F(UpdateNowRun, ARefusedStartFailsAndTheSummaryCountsOnlySavedRows) {
    const struct {
        const char* name;
        const char* goodAttributes;
        const char* summary;
        std::size_t saved;
    } cases[] = {
        {"one of two refused", "", "Finished 1 of 2 operations successfully.", 1},
        {"none started", kLocked, "Finished 0 of 2 operations successfully.", 0},
    };
    const std::vector<bool>& tops = RecordTops();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Install("ADD", "ADD", c.goodAttributes, kLocked));
        const std::size_t logged = UpkeepLog().size();
        app->Tray().OnUpdateNow();
        ASSERT_TRUE(g_pSaveDialog) << LogSince(logged);
        ASSERT_TRUE(RunFinished()) << LogSince(logged);
        EXPECT_EQ(g_pSaveDialog->Total(), 2);
        EXPECT_EQ(g_pSaveDialog->StatusText(), c.summary);
        EXPECT_EQ(g_pSaveDialog->Rows(), static_cast<int>(c.saved));
        EXPECT_EQ(g_pSaveDialog->FailedRows(), 0);
        EXPECT_TRUE(g_pSaveDialog->CloseEnabled());
        EXPECT_EQ(g_pProfileUpdate->PendingOperations(), c.saved) << "only a started save is pending";
        EXPECT_TRUE(Posted("refusing").empty());
        const std::string text = LogSince(logged);
        EXPECT_NE(text.find("CProfileUpdate::SaveCopierProfiles() - Inside Catch"), std::string::npos)
            << text;
        EXPECT_NE(text.find("  Save profiles operation failed"), std::string::npos) << text;
        EXPECT_TRUE(g_pSaveDialog->OnClose());
        EXPECT_EQ(g_nUpkeepState, 0);
    }
    EXPECT_EQ(tops, (std::vector<bool>{true, true})) << "a repair's model comes to the top";
}

// Update Now that finds work but fails before a model opens ends the upkeep state there: a collection name
// that Casperon refuses (the upkeep object cannot be bound), and copiers none of which answers (nothing is
// counted, the message is shown).
TEST_F(UpdateNowRun, AFailureBeforeTheModelOpensEndsTheUpkeepState) {
    const struct {
        const char* name;
        std::string settings;
        bool reachable;
        std::string line;
    } cases[] = {
        {"a collection name Casperon refuses",
         "<collections><collection id=\"AvailableScanners\" name=\"" + std::string(300, 'n') +
             "\"/></collections>",
         true, "CProfileUpdate::Initialize() - Failed to get copier collection [" + std::string(300, 'n')},
        {"no copier answers", "", false, "UiPort - message box Quarrine: There are no profiles to Update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(kSettings + c.settings);
        ASSERT_NO_FATAL_FAILURE(
            Document(Copier(c.reachable ? Address("good") : kUnreachable, "g", {{"Front", "ADD"}}),
                     quellin::testing::CopiersXml("xbtools_Copiers", {"g"})));
        const std::size_t logged = UpkeepLog().size();
        app->Tray().OnUpdateNow();
        EXPECT_EQ(g_nUpkeepState, 0);
        EXPECT_FALSE(g_pSaveDialog);
        EXPECT_FALSE(g_pProfileUpdate);
        EXPECT_FALSE(app->Tray().m_bUpdateNowRunning);
        EXPECT_FALSE(tessaly::os::NamedEvent::exists(kScannerCommunication));
        EXPECT_NE(LogSince(logged).find(c.line), std::string::npos) << LogSince(logged);
        EXPECT_TRUE(Posted("good").empty());
    }
}

// The asynchronous delete run on the AvailableScanners copiers: its model counts their profiles to delete,
// is not brought to the top and shows a row per result, a start that the copier refuses counts as failed, and
// with nothing to delete the message is shown and no model opens.
TEST_F(UpdateNowRun, TheAsynchronousDeleteRunShowsItsResults) {
    const auto start = [&] {
        app->GetDataFilePath();
        CProfileUpdate* const upkeep = MakeCurrentUpkeep(
            std::make_unique<CLoggedProfileUpdate>(*app, app->GetCasperon(), &app->Logger()));
        EXPECT_TRUE(upkeep->Initialize("xbtools_Copiers"));
        return upkeep->DeleteProfiles(true);
    };
    const std::vector<bool>& tops = RecordTops();
    ASSERT_NO_FATAL_FAILURE(Install("ADD", "ADD"));
    std::size_t logged = UpkeepLog().size();
    EXPECT_FALSE(start()) << "nothing to delete";
    EXPECT_FALSE(g_pSaveDialog);
    EXPECT_NE(LogSince(logged).find("UiPort - message box Quarrine: There are no profiles to Update"),
              std::string::npos)
        << LogSince(logged);
    DiscardCurrentUpkeep();

    const struct {
        const char* name;
        const char* refusingAttributes;
        int rows;
        int failedRows;
        std::vector<std::string> refusingPosts;
        const char* line;
    } cases[] = {
        {"the copier answers with an error",
         "",
         2,
         1,
         {"DELETE Back"},
         "  Delete profile operation succeeded"},
        {"the copier refuses to start",
         kLocked,
         1,
         0,
         {},
         "CProfileUpdate::DeleteCopierProfiles() - Inside Catch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Install("NOOP", "NOOP", "", c.refusingAttributes));
        const std::size_t goodPosts = Posted("good").size();
        const std::size_t refusingPosts = Posted("refusing").size();
        logged = UpkeepLog().size();
        ASSERT_TRUE(start()) << LogSince(logged);
        ASSERT_TRUE(g_pSaveDialog);
        EXPECT_EQ(g_pSaveDialog->Total(), 2);
        ASSERT_TRUE(RunFinished()) << LogSince(logged);
        const auto good = Posted("good");
        ASSERT_EQ(good.size(), goodPosts + 1);
        EXPECT_EQ(good.back(), "DELETE Front");
        const auto refusing = Posted("refusing");
        EXPECT_EQ(
            std::vector<std::string>(refusing.begin() + static_cast<long>(refusingPosts), refusing.end()),
            c.refusingPosts);
        EXPECT_EQ(g_pSaveDialog->Rows(), c.rows);
        EXPECT_EQ(g_pSaveDialog->FailedRows(), c.failedRows);
        const SaveDialogRow* deleted = RowOf("Front");
        ASSERT_TRUE(deleted);
        EXPECT_FALSE(deleted->error);
        if (c.failedRows > 0) {
            const SaveDialogRow* failed = RowOf("Back");
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->status.rfind("Failed ", 0), 0u) << failed->status;
        }
        EXPECT_EQ(g_pSaveDialog->StatusText(), "Finished 1 of 2 operations successfully.");
        const std::string text = LogSince(logged);
        for (const std::string& line : {std::string("ProfileDelete process begin"),
                                        "End Profile Deletion for copier " + Address("good"),
                                        std::string(c.line), std::string("ProfileDelete process complete")})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Front']/@opcode"), "ADD");
        EXPECT_TRUE(g_pSaveDialog->OnClose());
        EXPECT_FALSE(g_pProfileUpdate);
    }
    EXPECT_EQ(tops, (std::vector<bool>{false, false})) << "a delete's model is not brought to the top";
}

} // namespace
} // namespace quarrine::testing
