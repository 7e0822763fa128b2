// The triggers without measures (EnableMeasures other than "TRUE"): Start, the timer, Stop and Exit leave
// the copiers alone, Update Now still saves (blocked marks ignored, no failure record), and the periodic
// run's unreachable branch still raises the fail count. The fail counts after a deletion by the order of
// the profiles' opcodes.
#include "serving.h"
#include "tray/system_tray.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {
namespace {

using Measures = Upkeep;

constexpr char kUnreachable[] = "192.0.2.77";

TEST_F(Measures, WithoutMeasuresStartTheTimerStopAndExitLeaveTheCopiersAlone) {
    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    for (const char* value : {"FALSE", ""}) {
        SCOPED_TRACE(std::string("EnableMeasures \"") + value + "\"");
        WriteSettings(std::string("<EnableMeasures>") + value +
                      "</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>"
                      "<AutoProfileRegistration>FALSE</AutoProfileRegistration>"
                      "<periodicProfileUpdate>600000</periodicProfileUpdate>");
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "ADD"}}) +
                                             Copier(Address("refusing"), "r", {{"Back", "NOOP"}}),
                                         quellin::testing::CopiersXml("xbtools_myCopiers", {"g", "r"}) +
                                             quellin::testing::CopiersXml("xbtools_Copiers", {"g"}) +
                                             quellin::testing::CopiersXml("DeletedCopiers", {})));
        // Deletion would need the data file.
        ASSERT_TRUE(app->SaveDocument()) << UpkeepLog();
        const std::size_t logged = UpkeepLog().size();
        app->Server().SetPort(FreePort());
        ASSERT_EQ(app->Tray().OnStartQuarrine(), S_OK) << UpkeepLog();
        EXPECT_TRUE(app->Server().IsRunning());
        EXPECT_FALSE(app->Tray().HasNetworkChangeThread());
        ASSERT_TRUE(PostMessage(app->Tray().Window(), WM_TIMER, 1, 0));
        ASSERT_TRUE(casperon::testing::Eventually([&] {
            return UpkeepLog().find("OnTimer called for periodic profile update", logged) !=
                   std::string::npos;
        })) << UpkeepLog();
        app->Tray().OnStopQuarrine();
        app->Tray().OnExitQuarrine();
        const std::string text = UpkeepLog().substr(logged);
        for (const char* line : {"OnStartQuarrine -- Measure Enabled", "AutoRegisterProfiles() - Start",
                                 "Before executing periodic update", "(AutoDeleteProfiles() - Call Start)",
                                 "CSystemTray::OnExitQuarrine() - Measures Enabled",
                                 "CSystemTray::AutoDeleteProfiles() - Start"})
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_TRUE(Posted("good").empty());
        EXPECT_TRUE(Posted("refusing").empty());
        EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Front']/@opcode"), "ADD");
    }
    app->Tray().DestroyWindow();
}

// Update Now without measures saves to a copier marked blocked, and a refused profile leaves no failure
// record on its copier.
TEST_F(Measures, WithoutMeasuresUpdateNowIgnoresTheBlockedMarkAndWritesNoFailureRecord) {
    WriteSettings("<EnableMeasures>FALSE</EnableMeasures><ProfileSaved>TRUE</ProfileSaved>"
                  "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    ASSERT_NO_FATAL_FAILURE(
        Document(Copier(Address("good"), "g", {{"Front", "ADD"}}, "blocked=\"true\"") +
                     Copier(Address("refusing"), "r", {{"Back", "ADD"}}, "failcount=\"2\""),
                 quellin::testing::CopiersXml("xbtools_Copiers", {"g", "r"})));
    app->Tray().OnUpdateNow();
    ASSERT_TRUE(g_pSaveDialog) << UpkeepLog();
    ASSERT_TRUE(RunFinished()) << UpkeepLog();
    EXPECT_EQ(g_pSaveDialog->StatusText(), "Finished 1 of 2 operations successfully.");
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"ADD Front"});
    EXPECT_EQ(Posted("refusing"), std::vector<std::string>{"ADD Back"});
    EXPECT_EQ(Of(Address("refusing"), "@initial_fail_stamp"), "");
    EXPECT_EQ(Of(Address("refusing"), "@failcount"), "2");
    EXPECT_TRUE(g_pSaveDialog->OnClose());
    EXPECT_EQ(g_nUpkeepState, 0);
}

// The unreachable branch of the periodic run raises the fail count whatever EnableMeasures says.
TEST_F(Measures, ThePeriodicRunRaisesTheFailCountOfAnUnreachableCopierWithoutMeasures) {
    WriteSettings(
        "<EnableMeasures>FALSE</EnableMeasures><AutoProfileRegistration>FALSE</AutoProfileRegistration>");
    ASSERT_NO_FATAL_FAILURE(Document(Copier(kUnreachable, "u", {{"Lost", "ADD"}}, "failcount=\"1\""),
                                     quellin::testing::CopiersXml("xbtools_Copiers", {"u"}) +
                                         quellin::testing::CopiersXml("DeletedCopiers", {})));
    app->Tray().m_bPeriodicUpdateRunning = true;
    app->Tray().AutoRegisterProfiles();
    app->Tray().m_bPeriodicUpdateRunning = false;
    EXPECT_TRUE(Logged("  Copier is not reachable")) << UpkeepLog();
    EXPECT_EQ(Of(kUnreachable, "@failcount"), "2");
}

// After a deletion the first profile whose opcode is Add gives the copier a clean record, whatever came
// before it; a copier whose profiles all have other opcodes gets its fail count raised; one without profiles
// keeps its record.
TEST_F(Measures, TheFailCountsAfterADeletionFollowTheOpcodes) {
    const struct {
        const char* ip;
        std::vector<ProfileOf> profiles;
        const char* failcount;
        bool stamped;
    } cases[] = {
        {"192.0.2.81", {{"One", "NOOP"}, {"Two", "ADD"}}, "0", false},
        {"192.0.2.82", {{"One", "ADD"}, {"Two", "UPDATE"}}, "0", false},
        {"192.0.2.83", {{"One", "NOOP"}, {"Two", "UPDATE"}}, "4", true},
        {"192.0.2.84", {}, "3", true},
    };
    std::string elements;
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ids.push_back(std::string("c") + c.ip);
        elements += Copier(c.ip, ids.back(), c.profiles,
                           "failcount=\"3\" initial_fail_stamp=\"earlier\" current_fail_stamp=\"earlier\"");
    }
    std::string list = "<copiers name=\"xbtools_myCopiers\">";
    for (const std::string& id : ids)
        list += "<copieritem id=\"" + id + "\"/>";
    ASSERT_NO_FATAL_FAILURE(Document(elements, list + "</copiers>"));
    app->GetDataFilePath();
    app->Tray().UpdateDeleteProfilesFailCount();
    EXPECT_TRUE(Logged("CProfileUpdate::UpdateDeleteProfilesFailCount() - End")) << UpkeepLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(Of(c.ip, "@failcount"), c.failcount);
        EXPECT_EQ(Of(c.ip, "@initial_fail_stamp"), c.stamped ? "earlier" : "");
        if (std::string(c.failcount) == "4") {
            EXPECT_NE(Of(c.ip, "@current_fail_stamp"), "earlier") << "the time of this failure";
        }
    }
}

} // namespace
} // namespace quarrine::testing
