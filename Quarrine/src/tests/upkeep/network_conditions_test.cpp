// What holds the network-change thread back when the PC's address moves in the test's namespace: without
// saved profiles a move blocks no copier and asks nothing; without measures enabled the thread only waits for
// the next change. In both cases prevnetworkid stays as it was.
#include <chrono>
#include <string>

#include "pc_network_fixture.h"

namespace quarrine::testing {
namespace {

constexpr char kOldNetwork[] = "192.0.2.77"; // answers no ping: a check after a move blocks it

class NetworkConditions : public PcNetworkUpkeep {
protected:
    void Settings(const std::string& measures, const std::string& saved) {
        WriteSettings("<EnableMeasures>" + measures + "</EnableMeasures><ProfileSaved>" + saved +
                      "</ProfileSaved><AutoProfileRegistration>FALSE</AutoProfileRegistration>"
                      "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    }
    // A copier that answers and one left behind, both in MyScanners; the tray and its watch.
    void Watch() {
        ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("good"), "g", {{"Front", "UPDATE"}}) +
                                             Copier(kOldNetwork, "o", {{"Back", "UPDATE"}}),
                                         quellin::testing::CopiersXml("xbtools_myCopiers", {"g", "o"}) +
                                             quellin::testing::CopiersXml("xbtools_Copiers", {"g", "o"})));
        ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
        recorded = PrevNetworkId();
        ASSERT_NE(recorded, "10.217.2.0");
        ASSERT_NO_FATAL_FAILURE(StartWatch());
    }
    // Nothing was blocked, asked or recorded.
    void ExpectNothingDone() {
        EXPECT_NE(Of(kOldNetwork, "@blocked"), "true") << UpkeepLog();
        EXPECT_TRUE(ui->Questions().empty());
        EXPECT_EQ(PrevNetworkId(), recorded);
        EXPECT_TRUE(Posted("good").empty());
    }

    std::string recorded;
};

TEST_F(NetworkConditions, WithoutSavedProfilesAMoveBlocksNothingAndAsksNothing) {
    Settings("TRUE", "FALSE");
    ASSERT_NO_FATAL_FAILURE(Watch());
    ASSERT_TRUE(Move("10.217.1.5/24", "10.217.2.7/24", "10.217.2.7")) << UpkeepLog();
    // The thread settles on the next move once it has decided on this one.
    ASSERT_TRUE(Move("10.217.2.7/24", "10.217.3.9/24", "10.217.3.9")) << UpkeepLog();
    ExpectNothingDone();

    // Once profiles were saved, the next move blocks the copier left behind and asks.
    Settings("TRUE", "TRUE");
    ASSERT_TRUE(Move("10.217.3.9/24", "10.217.4.4/24", "10.217.4.4")) << UpkeepLog();
    ASSERT_TRUE(casperon::testing::Eventually([&] { return !ui->Questions().empty(); }));
    EXPECT_EQ(ui->Questions().size(), 1u);
    EXPECT_EQ(Of(kOldNetwork, "@blocked"), "true");
    EXPECT_EQ(PrevNetworkId(), "10.217.4.0");
}

TEST_F(NetworkConditions, WithoutMeasuresTheThreadOnlyWaits) {
    Settings("FALSE", "TRUE");
    ASSERT_NO_FATAL_FAILURE(Watch());
    MoveAddress("10.217.1.5/24", "10.217.2.7/24");
    // Long past the settle wait: a thread acting on the move would have logged the address by now.
    casperon::testing::Eventually([&] { return SettledOn("10.217.2.7") > 0; }, std::chrono::seconds(2));
    EXPECT_EQ(SettledOn("10.217.2.7"), 0u) << UpkeepLog();
    ExpectNothingDone();

    // It still waits: the next move, with measures enabled, is taken in, and the earlier one stays passed by.
    Settings("TRUE", "FALSE");
    ASSERT_TRUE(Move("10.217.2.7/24", "10.217.3.9/24", "10.217.3.9")) << UpkeepLog();
    EXPECT_EQ(SettledOn("10.217.2.7"), 0u);
    ExpectNothingDone();
}

} // namespace
} // namespace quarrine::testing
