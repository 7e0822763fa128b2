// The synchronous runs of the tray: Start's measure steps, the registration on the MyScanners copiers and the
// deletion from them at Stop and Exit with the fail counts that follow, the periodic run over
// AvailableScanners and DeletedCopiers, and the triggers refused while a run's calls wait.
#include <thread>

#include "XBSDKLib.h"
#include "com/guidtext.h"
#include "network/network_id.h"
#include "saved_contents.h"
#include "serving.h"
#include "standin_validator.h"
#include "tray/system_tray.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {
namespace {

class Automatic : public Upkeep {
protected:
    // The good copier has a profile to add and answers each profile form after 3 s; the tray window exists
    // and the periodic interval is that text.
    void SlowCopierToRepair(const std::string& interval) {
        WriteSettings("<EnableMeasures>TRUE</EnableMeasures><periodicProfileUpdate>" + interval +
                      "</periodicProfileUpdate><AutoProfileRegistration>FALSE</AutoProfileRegistration>");
        sim->script("good", R"([{"path": "/qvr.html", "method": "POST", "times": "always", "status": 200,
            "reason": "OK", "headers": [["Extend-varno-setting-status", "0"]], "delay": 3,
            "body": "<html><body>Setting done.</body></html>"}])");
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Old", "ADD"}}),
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g"}) +
                                             quellin::testing::CopiersXml("DeletedCopiers", {})));
        ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    }
};

constexpr char kUnreachable[] = "192.0.2.77";
constexpr char kEmpty[] = "192.0.2.78";
constexpr char kOtherNetwork[] = "198.51.100.0";

// Writes a property of the document's FTP service.
void SetServiceProperty(IVarnoCasperon* application, const char16_t* name, const char16_t* value) {
    CComPtr<IVarnoXBServices> services;
    ASSERT_EQ(application->get_Services(&services), S_OK);
    CComPtr<IVarnoXBService> service;
    ASSERT_EQ(services->get_Item(CComVariant(u"ftp"), &service), S_OK);
    CComPtr<IVarnoXBProperties> properties;
    ASSERT_EQ(service->get_Properties(&properties), S_OK);
    CComPtr<IVarnoXBProperty> property;
    ASSERT_EQ(properties->get_Item(CComVariant(name), &property), S_OK);
    ASSERT_EQ(property->put_Value(CComVariant(value)), S_OK);
}

TEST_F(Automatic, ThePeriodicRunRepairsAvailableScannersThenDeletedCopiers) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><periodicProfileUpdate>600000</periodicProfileUpdate>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>"
                  "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    ASSERT_NO_FATAL_FAILURE(Document(Copier(kUnreachable, "u", {{"Lost", "ADD"}}) +
                                         Copier(Address("good"), "g", {{"Old", "ADD"}}),
                                     quellin::testing::CopiersXml("xbtools_Copiers", {"u"}) +
                                         quellin::testing::CopiersXml("DeletedCopiers", {"g"})));
    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    ASSERT_TRUE(PostMessage(app->Tray().Window(), WM_TIMER, 1, 0));
    ASSERT_TRUE(casperon::testing::Eventually([&] { return Logged("Periodic Update Finished"); },
                                              std::chrono::seconds(60)))
        << UpkeepLog();
    const std::string text = UpkeepLog();
    const auto available = text.find("CProfileUpdate::Initialize(xbtools_Copiers) - Start");
    const auto deleted = text.find("CProfileUpdate::Initialize(DeletedCopiers) - Start");
    ASSERT_NE(available, std::string::npos);
    ASSERT_NE(deleted, std::string::npos);
    EXPECT_LT(available, deleted);
    EXPECT_EQ(Of(kUnreachable, "@failcount"), "1") << text;
    EXPECT_NE(text.find("  Copier is not reachable"), std::string::npos);
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Old"});
    EXPECT_NE(text.find("Removed the copier from deleted copier list"), std::string::npos);
    EXPECT_EQ(CountOf(Collection(u"DeletedCopiers")), 0);
    EXPECT_FALSE(app->Tray().m_bPeriodicUpdateRunning);
    app->Tray().DestroyWindow();
}

// While the shutdown notice shows, a tick of the timer runs nothing; once it is gone the next tick runs.
TEST_F(Automatic, ThePeriodicRunWaitsWhileTheShutdownNoticeShows) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><periodicProfileUpdate>600000</periodicProfileUpdate>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>");
    ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Old", "ADD"}}),
                                     quellin::testing::CopiersXml("xbtools_Copiers", {"g"}) +
                                         quellin::testing::CopiersXml("DeletedCopiers", {})));
    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    app->SetShowShutdownNotice(true);
    app->OnShutdownNotice(TLB_QVR_S_FTPISSHUTTINGDOWN);
    ASSERT_TRUE(app->IsShutdownNoticeShown());
    ASSERT_TRUE(PostMessage(app->Tray().Window(), WM_TIMER, 1, 0));
    ASSERT_TRUE(casperon::testing::Eventually([&] { return Logged("Before executing periodic update"); }))
        << UpkeepLog();
    EXPECT_FALSE(Logged("Periodic Update Finished")) << UpkeepLog();
    EXPECT_TRUE(Posted("good").empty());

    app->OnShutdownNotice(S_OK);
    ASSERT_TRUE(PostMessage(app->Tray().Window(), WM_TIMER, 1, 0));
    ASSERT_TRUE(casperon::testing::Eventually([&] { return Logged("Periodic Update Finished"); },
                                              std::chrono::seconds(60)))
        << UpkeepLog();
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Old"});
    app->Tray().DestroyWindow();
}

// A tick that arrives while the periodic run's calls wait for a slow copier starts no second run inside the
// first one: it is refused, and the run finishes once.
TEST_F(Automatic, ATickDuringThePeriodicRunIsRefused) {
    ASSERT_NO_FATAL_FAILURE(SlowCopierToRepair("1000"));
    // The first tick sets the timer to the configured second.
    ASSERT_TRUE(PostMessage(app->Tray().Window(), WM_TIMER, 1, 0));
    constexpr char kFinished[] = "Periodic Update Finished";
    ASSERT_TRUE(casperon::testing::Eventually([&] { return Logged(kFinished); }, std::chrono::seconds(60)))
        << UpkeepLog();
    const std::string text = UpkeepLog();
    const std::string first = text.substr(0, text.find(kFinished));
    EXPECT_NE(first.find("CSystemTray::OnTimer() - refused: the periodic update under way has not finished"),
              std::string::npos)
        << text;
    const std::string start = "(CSystemTray::AutoRegisterProfiles() - Start";
    EXPECT_EQ(first.find(start), first.rfind(start)) << "one run until the first finished: " << text;
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Old"});
    app->Tray().DestroyWindow();
}

// Update Now asked for while the periodic run's calls wait is refused: the run's object stays current and
// finishes.
TEST_F(Automatic, UpdateNowDuringThePeriodicRunIsRefused) {
    ASSERT_NO_FATAL_FAILURE(SlowCopierToRepair("600000"));
    const HWND window = app->Tray().Window();
    ASSERT_TRUE(PostMessage(window, WM_TIMER, 1, 0));
    // The command comes while the slow copier's save waits.
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Logged("CProfileUpdate::SaveCopierProfiles() - Start") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessage(window, WM_COMMAND, 707, 0);
    });
    const bool finished = casperon::testing::Eventually([&] { return Logged("Periodic Update Finished"); },
                                                        std::chrono::seconds(60));
    user.join();
    ASSERT_TRUE(finished) << UpkeepLog();
    EXPECT_TRUE(Logged("CSystemTray::OnUpdateNow() - refused")) << UpkeepLog();
    EXPECT_FALSE(g_pSaveDialog);
    EXPECT_EQ(g_nUpkeepState, 0);
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Old"});
    app->Tray().DestroyWindow();
}

// The "Yes" of the address-change question: the MyScanners copiers re-address their profiles, the
// AvailableScanners copiers and then DeletedCopiers are repaired, and the flags of the change are cleared.
TEST_F(Automatic, TheYesOfTheAddressChangeRepairsWithTheNewAddress) {
    WriteSettings(
        "<EnableMeasures>TRUE</EnableMeasures><AutoProfileRegistration>FALSE</AutoProfileRegistration>"
        "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "NOOP"}}) +
                                         Copier(Address("refusing"), "r", {{"Back", "ADD"}}),
                                     quellin::testing::CopiersXml("xbtools_myCopiers", {"g"}) +
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"r"}) +
                                         quellin::testing::CopiersXml("DeletedCopiers", {})));
    std::string before;
    ASSERT_TRUE(app->UpdatePrevHostIp(false, before));
    app->Tray().OnAddressChangeYes();
    EXPECT_FALSE(app->Tray().m_bAddressChanged);
    EXPECT_FALSE(app->Tray().m_bRepairAfterAddressChange);
    EXPECT_TRUE(Logged("(CSystemTray::AutoRegisterProfiles() - Host IP is changed")) << UpkeepLog();
    EXPECT_FALSE(Logged("ForUpdatingCopiersProfilesOpcode() - Inside catch")) << UpkeepLog();
    EXPECT_EQ(Of(Address("good"), "properties/property[@name='hostaddressing']/value"), "1");
    EXPECT_EQ(Posted("refusing"), std::vector<std::string>{"ADD Back"});
    const std::string text = UpkeepLog();
    const auto available = text.find("CProfileUpdate::Initialize(xbtools_Copiers) - Start");
    const auto deleted = text.find("CProfileUpdate::Initialize(DeletedCopiers) - Start");
    ASSERT_NE(available, std::string::npos) << text;
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_LT(available, deleted);
    std::string after;
    ASSERT_TRUE(app->UpdatePrevHostIp(false, after));
    const std::string address = tessaly::ftp::CQuarrine::GetHostIP();
    if (address != "127.0.0.1" && !address.empty()) {
        EXPECT_EQ(after, address) << "prevhostip records the new address";
    }
}

// The blocking run of a network change: a copier that does not answer is blocked, one that answers again is
// unblocked.
TEST_F(Automatic, TheBlockingRunBlocksTheSilentCopierAndUnblocksTheOneThatAnswers) {
    ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "NOOP"}}, "blocked=\"true\"") +
                                         Copier(kUnreachable, "u", {{"Lost", "NOOP"}}),
                                     quellin::testing::CopiersXml("xbtools_Copiers", {"g", "u"})));
    CLoggedProfileUpdate upkeep(*app, app->GetCasperon(), &app->Logger());
    ASSERT_TRUE(upkeep.Initialize("xbtools_Copiers"));
    EXPECT_TRUE(upkeep.SetBlockedCopiers());
    EXPECT_EQ(Of(Address("good"), "@blocked"), "false");
    EXPECT_EQ(Of(kUnreachable, "@blocked"), "true");
    EXPECT_TRUE(Logged("Set copier as blocked. End checking the copier " + std::string(kUnreachable)));
}

// A copier whose fail count reached DiscardedScannerTimeout is validated first: one that answers as
// another type of device is skipped with its fail count raised, one that answers as itself is saved.
TEST_F(Automatic, ACopierAtTheFailLimitIsValidatedFirst) {
    WriteSettings(
        "<EnableMeasures>TRUE</EnableMeasures><AutoProfileRegistration>FALSE</AutoProfileRegistration>"
        "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    const std::string server =
        "CLSID\\" + tessaly::com::formatGuid(mirelto::testing::CLSID_StandInValidator) + "\\InprocServer32";
    casperon::testing::SetRegistryString(HKEY_CLASSES_ROOT, server, "", MIRELTO_STANDIN_VALIDATOR);
    casperon::testing::SetRegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Both");
    std::string page = mirelto::testing::PageText("copier_utf8.xml");
    page.replace(page.find("halvern=\"open\""), std::string_view("halvern=\"open\"").size(),
                 "halvern=\"other\"");
    std::ofstream(simFolder.path() / "other.xml") << page;
    sim->page("refusing", simFolder.path() / "other.xml");
    const std::string validator = "guidval=\"" +
                                  tessaly::com::formatGuid(mirelto::testing::CLSID_StandInValidator) +
                                  "\" failcount=\"5\"";
    ASSERT_NO_FATAL_FAILURE(
        Document(Copier(Address("good"), "A1234K-200", {{"Front", "ADD"}}, validator) +
                     Copier(Address("refusing"), "A1234K-200x", {{"Back", "ADD"}}, validator),
                 quellin::testing::CopiersXml("xbtools_myCopiers", {"A1234K-200", "A1234K-200x"}) +
                     quellin::testing::CopiersXml("xbtools_Copiers", {"A1234K-200"})));
    app->Tray().AutoRegisterProfiles();
    EXPECT_EQ(Posted("refusing"), std::vector<std::string>{});
    EXPECT_EQ(Of(Address("refusing"), "@failcount"), "6") << UpkeepLog();
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"}) << UpkeepLog();
    EXPECT_EQ(Of(Address("good"), "@failcount"), "0");
}

TEST_F(Automatic, RegistrationAtStartAndDeletionAtStopSetTheFailCountsOfTheThreeCases) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>"
                  "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    // The refusing copier holds its profile already and refuses to let it go.
    ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "ADD"}}) +
                                         Copier(Address("refusing"), "r", {{"Back", "NOOP"}}) +
                                         Copier(kEmpty, "e", {}, "failcount=\"3\""),
                                     quellin::testing::CopiersXml("xbtools_myCopiers", {"g", "r", "e"}) +
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g"})));
    // Start registers with automatic add and delete; its server listens on a port no one holds.
    app->Server().SetPort(FreePort());
    ASSERT_EQ(app->Tray().OnStartQuarrine(), S_OK) << UpkeepLog();
    EXPECT_TRUE(app->Server().IsRunning());
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"});
    EXPECT_TRUE(Posted("refusing").empty()) << "nothing to save there";
    EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Front']/@opcode"), "NOOP");
    EXPECT_EQ(Of(Address("good"), "@failcount"), "0");
    std::string registering;
    QVR::ReadQvrConfigValue("AutoProfileRegistration", registering);
    EXPECT_EQ(registering, "FALSE") << "TRUE only while the registration runs";
    EXPECT_TRUE(Logged("CProfileUpdate::Initialize(xbtools_myCopiers) - Start")) << UpkeepLog();
    EXPECT_FALSE(g_pProfileUpdate);

    // Stop deletes them and counts the copier that kept all its profiles as failed.
    app->Tray().OnStopQuarrine();
    EXPECT_TRUE(Logged("(AutoDeleteProfiles() - Call Start)")) << UpkeepLog();
    const auto good = Posted("good");
    ASSERT_EQ(good.size(), 2u) << UpkeepLog();
    EXPECT_EQ(good[1], "DELETE Front");
    EXPECT_EQ(Posted("refusing"), std::vector<std::string>{"DELETE Back"});
    EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Front']/@opcode"), "ADD");
    EXPECT_EQ(Of(Address("good"), "@failcount"), "0");
    EXPECT_EQ(Of(Address("good"), "@initial_fail_stamp"), "");
    EXPECT_EQ(Of(Address("refusing"), "@failcount"), "1");
    EXPECT_NE(Of(Address("refusing"), "@initial_fail_stamp"), "");
    EXPECT_EQ(Of(kEmpty, "@failcount"), "3") << "a copier without profiles keeps its record";
    EXPECT_TRUE(Logged("Profile is failed due to MFP errors")) << UpkeepLog();
    EXPECT_TRUE(Logged("CProfileUpdate::UpdateDeleteProfilesFailCount() - End")) << UpkeepLog();
}

// Start's measure steps: the PC's network recorded in the document and saved to the data file, and timer 1
// set to the configured interval. The network check comes after the record, so it finds the network
// unchanged and blocks nothing.
TEST_F(Automatic, StartRecordsTheNetworkInTheDataFileAndSetsTheTimer) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>FALSE</AutoProfileAddDelete>"
                  "<periodicProfileUpdate>1000</periodicProfileUpdate>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>");
    ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "NOOP"}}) +
                                         Copier(kUnreachable, "u", {{"Lost", "NOOP"}}),
                                     quellin::testing::CopiersXml("xbtools_myCopiers", {"g", "u"}) +
                                         quellin::testing::CopiersXml("xbtools_Copiers", {}) +
                                         quellin::testing::CopiersXml("DeletedCopiers", {})));
    // The profiles were registered in another network; the data file says so.
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty(application, u"prevnetworkid", u"198.51.100.0"));
    ASSERT_TRUE(app->SaveDocument()) << UpkeepLog();
    const fs::path file = app->GetDataFilePath();
    // The prevnetworkid that the data file holds, as an independent reader sees it.
    const auto saved = [&] {
        const fs::path contents = simFolder.path() / "contents.xml";
        casperon::testing::SavedContents(file, contents);
        std::string value = casperon::testing::Lint(
            contents, "string(/casperon/services/service[@serviceID='ftp']/properties/"
                      "property[@name='prevnetworkid']/value)");
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    };
    ASSERT_EQ(saved(), kOtherNetwork);
    const std::string network = GetNetworkID();
    ASSERT_NE(network, kOtherNetwork);

    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    app->Server().SetPort(FreePort());
    ASSERT_EQ(app->Tray().OnStartQuarrine(), S_OK) << UpkeepLog();
    std::string stored;
    ASSERT_TRUE(app->UpdatePrevNetworkId(false, stored));
    EXPECT_EQ(stored, network);
    EXPECT_EQ(saved(), network) << "saved by Start";
    EXPECT_NE(Of(kUnreachable, "@blocked"), "true") << UpkeepLog();
    EXPECT_EQ(app->Tray().PeriodicInterval(), 1000);
    EXPECT_TRUE(casperon::testing::Eventually([&] {
        return Logged("OnTimer called for periodic profile update");
    })) << UpkeepLog();
    app->Tray().DestroyWindow();
}

// Exit deletes the profiles on the MyScanners copiers; an Exit for the session's end leaves them.
TEST_F(Automatic, ExitDeletesTheProfilesUnlessTheSessionEnds) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>");
    // Exit first: the session's end after it finds the profile registered again and leaves it.
    for (const bool sessionEnds : {false, true}) {
        SCOPED_TRACE(sessionEnds ? "the session ends" : "Exit");
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "NOOP"}}),
                                         quellin::testing::CopiersXml("xbtools_myCopiers", {"g"})));
        // Exit deletes only with a data file.
        ASSERT_TRUE(app->SaveDocument()) << UpkeepLog();
        if (sessionEnds)
            app->Tray().OnQueryEndSession();
        else
            app->Tray().OnExitQuarrine();
        EXPECT_EQ(Posted("good"), std::vector<std::string>{"DELETE Front"}) << UpkeepLog();
        EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Front']/@opcode"),
                  sessionEnds ? "NOOP" : "ADD");
    }
}

} // namespace
} // namespace quarrine::testing
