// Update Now: the asynchronous repair of the AvailableScanners copiers with its Scanner Communication model,
// against two simulated copiers of which one refuses every profile; nothing to update; a second trigger while
// the first run is pending.
#include "os/named_event.h"
#include "registry_values.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {
namespace {

using UpdateNow = Upkeep;

constexpr char kSettings[] = "<EnableMeasures>TRUE</EnableMeasures><ProfileSaved>FALSE</ProfileSaved>"
                             "<RunWizard>TRUE</RunWizard><DiscardedScannerTimeout>5</DiscardedScannerTimeout>"
                             "<AutoProfileAddDelete>FALSE</AutoProfileAddDelete>";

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
    void Install(const std::string& goodOpcode, const std::string& refusingOpcode) {
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", goodOpcode}}) +
                                             Copier(Address("refusing"), "r", {{"Back", refusingOpcode}}),
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g", "r"})));
    }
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

} // namespace
} // namespace quarrine::testing
