// Update Now's second pass: after the AvailableScanners copiers, the copiers of DeletedCopiers have their
// pending profiles carried out, in the same Scanner Communication model.
#include "upkeep_fixture.h"

namespace quarrine::testing {
namespace {

using UpdateNowDeleted = Upkeep;

TEST_F(UpdateNowDeleted, ACopierOfDeletedCopiersHasItsProfilesDeletedInTheSecondPass) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><DiscardedScannerTimeout>5</DiscardedScannerTimeout>"
                  "<AutoProfileAddDelete>FALSE</AutoProfileAddDelete>");
    // The refusing copier is listed but has nothing to do; the removed copier still holds this PC's profile.
    ASSERT_NO_FATAL_FAILURE(Document(Copier(Address("refusing"), "r", {{"Back", "NOOP"}}) +
                                         Copier(Address("good"), "g", {{"Gone", "DELETE"}}),
                                     quellin::testing::CopiersXml("xbtools_Copiers", {"r"}) +
                                         quellin::testing::CopiersXml("DeletedCopiers", {"g"})));
    // The address is the recorded one: only the pending profile of DeletedCopiers calls for the update.
    std::string recorded;
    app->UpdatePrevHostIp(true, recorded);
    app->Tray().OnUpdateNow();
    ASSERT_TRUE(g_pSaveDialog) << UpkeepLog();
    EXPECT_EQ(g_pSaveDialog->Total(), 1);
    ASSERT_TRUE(RunFinished()) << UpkeepLog();

    EXPECT_EQ(Posted("good"), std::vector<std::string>{"DELETE Gone"});
    EXPECT_TRUE(Posted("refusing").empty());
    const std::string text = UpkeepLog();
    const auto available = text.find("Begin Profile Repair for copier " + Address("refusing"));
    const auto deleted = text.find("Begin Profile Repair for copier " + Address("good"));
    ASSERT_NE(available, std::string::npos) << text;
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_LT(available, deleted) << "DeletedCopiers come second";
    ASSERT_EQ(g_pSaveDialog->Rows(), 1);
    const SaveDialogRow& row = g_pSaveDialog->ResultRows().front();
    EXPECT_EQ(row.profile, "Gone");
    EXPECT_EQ(row.status, "Deleted");
    EXPECT_EQ(g_pSaveDialog->StatusText(), "Finished 1 of 1 operations successfully.");
    EXPECT_EQ(Of(Address("good"), "profiles/profile[@name='Gone']/@opcode"), "") << "gone from the copier";
    EXPECT_TRUE(g_pSaveDialog->OnClose());
    EXPECT_EQ(g_nUpkeepState, 0);
}

} // namespace
} // namespace quarrine::testing
