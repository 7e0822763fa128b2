// The copiers of the collections against simulated copiers: Casperon's log-off deleting this PC's profiles
// from the copiers of the user's list only and saving the data file after, and a saved document reloaded by a
// new Casperon whose copiers are bound again and save their profiles over HTTPS to the certificate pinned
// before.
#include <gtest/gtest.h>

#include <csignal>

#include "com/persist.h"
#include "data_files.h"
#include "process/saved_contents.h"
#include "profile_copiers.h"

namespace quellin::testing {
namespace {

using LogOffAndReload = ProfileCopiers;

// Both copiers are online and have profiles, so only the list decides: M1 is in the user's list
// and in the general one, O2 in the general one only.
TEST_F(LogOffAndReload, TheLogOffDeletesThisPcsProfilesFromTheCopiersOfTheUsersListOnly) {
    ASSERT_NO_FATAL_FAILURE(Simulate({{"mine", "127.0.0.1"}, {"other", "127.0.0.2"}}));
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>");
    ASSERT_NO_FATAL_FAILURE(
        Document(CopierWithProfiles("127.0.0.1", "M1", "ONLINE", {{"Alpha", "NOOP"}, {"Beta", "NOOP"}}) +
                     CopierWithProfiles("127.0.0.2", "O2", "ONLINE", {{"Gamma", "NOOP"}}),
                 CopiersXml("xbtools_myCopiers", {"M1"}) + CopiersXml("xbtools_Copiers", {"M1", "O2"})));
    const pid_t server = casperon::testing::ServerPid();
    // Also guards the signal below, since kill with 0 would reach the test's own process group and
    // with -1 nearly every process.
    ASSERT_GT(server, 0);
    // The test lets go of its application object before the server ends. The pid was read before
    // that and is all that is needed from here on.
    application.Release();
    ::kill(server, SIGTERM);
    // The deletions and the save happen while the process ends, so the posts and the file are read
    // only once it has gone.
    ASSERT_TRUE(casperon::testing::Eventually([&] { return casperon::testing::ProcessGone(server); },
                                              std::chrono::seconds(60)));
    // The whole list is compared, so a request to the other copier, such as a deletion of Gamma,
    // would fail the test.
    EXPECT_EQ(Posted(), (std::vector<std::string>{"mine https DELETE Alpha", "mine https DELETE Beta"}));
    EXPECT_NE(Log().find("Profile deletion is in progress"), std::string::npos);

    // The data file saved after the deletions, as another reader sees it: the deleted profiles are to be
    // added again, the rest as it was.
    EXPECT_EQ(Log().find("XBTool.dat file save is failed"), std::string::npos) << Log();
    ASSERT_TRUE(std::filesystem::exists(folder / "XbTool.dat"));
    // A finished save leaves no backup file next to the data file.
    EXPECT_FALSE(std::filesystem::exists(folder / "XbTool.dat.bak"));
    const std::filesystem::path contents = simFolder.path() / "contents.xml";
    casperon::testing::SavedContents(folder / "XbTool.dat", contents);
    // One expression checks everything, its fields split by bars. In order: two copiers; two
    // profiles of M1, both now ADD; one profile of O2, still NOOP; M1 in the user's list; two
    // items in the general list.
    EXPECT_EQ(casperon::testing::Lint(
                  contents,
                  "concat(count(/casperon/copierdata/copier), '|', "
                  "count(/casperon/copierdata/copier[@id='M1']/profiles/profile), '|', "
                  "/casperon/copierdata/copier[@id='M1']/profiles/profile[@name='Alpha']/@opcode, '|', "
                  "/casperon/copierdata/copier[@id='M1']/profiles/profile[@name='Beta']/@opcode, '|', "
                  "count(/casperon/copierdata/copier[@id='O2']/profiles/profile), '|', "
                  "/casperon/copierdata/copier[@id='O2']/profiles/profile[@name='Gamma']/@opcode, '|', "
                  "/casperon/copiers[@name='xbtools_myCopiers']/copieritem/@id, '|', "
                  "count(/casperon/copiers[@name='xbtools_Copiers']/copieritem))"),
              "2|2|ADD|ADD|1|NOOP|M1|2\n");
}

// Runs in two halves with a server each. Only the saved file and what is kept on disk link them,
// so the second server has to rebuild its copiers from the document.
TEST_F(LogOffAndReload, ASavedDocumentReloadedByANewServerBindsItsCopiersAgainAndSavesOverThePinnedHttps) {
    ASSERT_NO_FATAL_FAILURE(Simulate({{"mine", "127.0.0.1"}}));
    // The profile is still to be added, so the save in the second half has something to send.
    ASSERT_NO_FATAL_FAILURE(Document(CopierWithProfiles("127.0.0.1", "M1", "ONLINE", {{"New", "ADD"}}),
                                     CopiersXml("xbtools_myCopiers", {"M1"})));
    const std::filesystem::path file = simFolder.path() / "saved.dat";
    ASSERT_EQ(application->Save(CComVariant(CComBSTR(std::string_view(file.string()))), VARIANT_FALSE), S_OK)
        << casperon::testing::ErrorText();
    const pid_t first = casperon::testing::ServerPid();

    // Called by its qualified name to end just the server's side in the middle of the test. The
    // simulated copier and the folder with the saved file are needed again below. The regular
    // TearDown later matches the second SetUp.
    ASSERT_NO_FATAL_FAILURE(CopiersProcess::TearDown());
    ASSERT_NO_FATAL_FAILURE(SetUp());
    // Simulate is not called a second time; the new environment is connected to the copier that
    // already runs.
    ASSERT_NO_FATAL_FAILURE(ShareEndpoints());
    ASSERT_EQ(Activate(application), S_OK);
    // A different pid proves that nothing can come from the first server's memory.
    EXPECT_NE(casperon::testing::ServerPid(), first);
    CComPtr<IPersistFile> persist;
    ASSERT_EQ(application->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    ASSERT_EQ(persist->Load(CComBSTR(std::string_view(file.string())), STGM_WRITE), S_OK)
        << casperon::testing::ErrorText();
    const CComPtr<IVarnoXBCopiers> mine = Collection(u"xbtools_myCopiers");
    ASSERT_TRUE(mine);
    CComPtr<IVarnoXBCopier> copier;
    // The address was not added in this server, so finding it shows that the loaded document has
    // been bound to the collection.
    ASSERT_EQ(mine->get_Item(CComVariant(u"127.0.0.1"), &copier), S_OK) << casperon::testing::ErrorText();
    LONG cookie = -1;
    // Synchronous, so the request has been posted and the document updated when the call returns.
    ASSERT_EQ(copier->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_FALSE, &cookie), S_OK)
        << casperon::testing::ErrorText();
    EXPECT_EQ(Posted(), (std::vector<std::string>{"mine https ADD New"}));
    // Once the copier has taken the profile, its pending ADD becomes NOOP, so a further save would
    // not send it again.
    EXPECT_EQ(Text("/casperon/copierdata/copier[@id='M1']/profiles/profile[@name='New']/@opcode"), "NOOP");
}

} // namespace
} // namespace quellin::testing
