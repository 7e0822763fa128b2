// A move of the PC's address, made in a network namespace of the test's own that the tray's network-change
// thread watches: after the settle wait the MyScanners copiers that do not answer are blocked and one that
// answers again is not, prevnetworkid holds the new network and the question reaches the UI port; its "Yes"
// registers the profiles again with the PC's new address. Casperon and the copiers run in the namespace too.
// The same address again, or a link-local one, asks nothing. A copier gone at one move and back at the next
// is blocked, then unblocked and saved.
#include <map>
#include <string>

#include "network/network_id.h"
#include "pc_network_fixture.h"

namespace quarrine::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kOldNetwork[] = "192.0.2.77"; // answers no ping: left behind by the move
constexpr char kReturning[] = "127.0.9.9";   // a copier that the test takes off the network and brings back

class NetworkChange : public PcNetworkUpkeep {
protected:
    void SetUp() override {
        PcNetworkUpkeep::SetUp();
        if (!ns || HasFatalFailure())
            return;
        ASSERT_EQ(Activate(application), S_OK);
    }
    void TearDown() override {
        for (const auto& [name, address] : ownCopiers)
            tessaly::net::http::CertificatePins::instance().unpin(address);
        PcNetworkUpkeep::TearDown();
    }
    std::unique_ptr<tessaly::testing::CopierSimulator>
    StartSimulator(const fs::path& where, std::vector<std::string> names) override {
        std::map<std::string, std::string> addresses = ownCopiers;
        if (!ownCopiers.empty()) {
            // The loopback interface holds only the addresses in use, so that one taken away reaches nothing.
            ns->ip({"addr", "del", "127.0.0.1/8", "dev", "lo"});
            ns->ip({"addr", "add", "127.0.0.1/32", "dev", "lo"});
            for (std::size_t i = 0; i < names.size(); ++i) {
                addresses[names[i]] = "127.0.0." + std::to_string(i + 2);
                ns->ip({"addr", "add", addresses[names[i]] + "/32", "dev", "lo"});
            }
            for (const auto& [name, address] : ownCopiers) {
                names.push_back(name);
                OwnCopierOnline(name, true);
            }
        }
        auto made = ns->inside([&] {
            return std::make_unique<tessaly::testing::CopierSimulator>(where, std::move(names), addresses);
        });
        for (const auto& [name, address] : ownCopiers) {
            made->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
            tessaly::net::http::CertificatePins::instance().pin(address, made->copier(name).fingerprint);
        }
        return made;
    }
    // Puts the address of a copier of ownCopiers on the loopback interface, or takes it away.
    void OwnCopierOnline(const std::string& name, bool online) {
        ns->ip({"addr", online ? "add" : "del", ownCopiers.at(name) + "/32", "dev", "lo"});
    }

    // A copier element for the simulated copier (or an address) whose profiles carry the services' hostid:
    // host addressing treats them as this PC's and gives them this PC's address.
    std::string AddressedCopier(const std::string& ip, const std::string& id,
                                const std::vector<ProfileOf>& profiles, const std::string& attributes = {}) {
        return mirelto::testing::CopierXml(ip, mirelto::testing::PageText("copier_utf8.xml"),
                                           "id=\"" + id + "\" " + attributes,
                                           ProfilesXml(profiles, HostId()));
    }
    // The services' hostid (the application makes its services on first use).
    std::string HostId() {
        CComPtr<IVarnoXBServices> services;
        EXPECT_EQ(application->get_Services(&services), S_OK);
        return Text("/casperon/services/properties/property[@name='hostid']/value");
    }
    // The field of the last profile form the copier received; empty without one.
    std::string LastPosted(const std::string& name, const std::string& field) const {
        std::string value;
        for (const auto& request : sim->requests())
            if (request.copier == name && request.method == "POST" && !request.operation.empty())
                for (const auto& [key, text] : request.fields)
                    if (key == field)
                        value = text;
        return value;
    }

    // Further copiers of the simulator by name, on loopback addresses of their own that a test can take away
    // (the HTTP client reaches simulated copiers only on loopback addresses).
    std::map<std::string, std::string> ownCopiers;
};

TEST_F(NetworkChange, AMoveBlocksTheCopiersLeftBehindAsksAndYesRegistersAgain) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><ProfileSaved>TRUE</ProfileSaved>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>"
                  "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    // The good copier was blocked at an earlier change and answers again.
    ASSERT_NO_FATAL_FAILURE(
        Document(AddressedCopier(Address("good"), "g", {{"Front", "UPDATE"}}, "blocked=\"true\"") +
                     AddressedCopier(kOldNetwork, "o", {{"Back", "UPDATE"}}),
                 quellin::testing::CopiersXml("xbtools_myCopiers", {"g", "o"}) +
                     quellin::testing::CopiersXml("xbtools_Copiers", {"g", "o"})));
    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    ASSERT_NE(PrevNetworkId(), "10.217.2.0");
    EXPECT_EQ(Text("/casperon/services/service[@serviceID='ftp']/properties/property[@name='hostip']/value"),
              "10.217.1.5")
        << "Casperon takes the host address of the namespace";
    ASSERT_NO_FATAL_FAILURE(StartWatch());

    ASSERT_TRUE(Move("10.217.1.5/24", "10.217.2.7/24", "10.217.2.7")) << UpkeepLog();
    ASSERT_TRUE(casperon::testing::Eventually([&] { return !ui->Questions().empty(); }));
    EXPECT_EQ(
        ui->Questions(),
        std::vector<std::string>{"IP address of PC is changed.\nDo you want to update profiles registered in "
                                 "the network scanner? / 30000 / 500"});
    EXPECT_EQ(Of(kOldNetwork, "@blocked"), "true");
    EXPECT_EQ(Of(Address("good"), "@blocked"), "false") << "it answers again";
    EXPECT_EQ(PrevNetworkId(), "10.217.2.0");
    EXPECT_TRUE(Posted("good").empty()) << "nothing is registered before the answer";

    // "Yes": the profiles are registered again, on the copier that answers.
    ui->Yes();
    ASSERT_TRUE(
        casperon::testing::Eventually([&] { return !Posted("good").empty(); }, std::chrono::seconds(60)))
        << UpkeepLog();
    EXPECT_EQ(Posted("good"), std::vector<std::string>{"UPDATE Front"});
    EXPECT_EQ(LastPosted("good", "deskaddress"), "10.217.2.7") << "the PC's address after the move";
    EXPECT_TRUE(app->Tray().m_bAddressChanged || Logged("CSystemTray::AutoRegisterProfiles()"))
        << UpkeepLog();

    // The same address again, and a link-local one, ask nothing.
    ASSERT_TRUE(Move("10.217.2.7/24", "10.217.2.7/24", "10.217.2.7")) << UpkeepLog();
    ASSERT_TRUE(Move("10.217.2.7/24", "169.254.3.3/16", "")) << UpkeepLog();
    // The thread decides once it has read prevhostip from the document.
    casperon::testing::Eventually([&] { return ui->Questions().size() > 1; }, std::chrono::seconds(2));
    EXPECT_EQ(ui->Questions().size(), 1u);
}

// A copier that stops and resumes answering: its address is taken off the loopback interface and put back,
// and the simulator's sockets bound to it serve again once it is back.
class ReturningCopier : public NetworkChange {
protected:
    ReturningCopier() { ownCopiers = {{"returning", kReturning}}; }
};

// A copier off the network at a move is counted unreachable (blocked); back and answering at the next move it
// is unblocked, and the "Yes" saves its profiles with the PC's address.
TEST_F(ReturningCopier, GoneAtAMoveItIsBlockedAndOnceBackUnblockedAndItsProfilesSaved) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><ProfileSaved>TRUE</ProfileSaved>"
                  "<AutoProfileRegistration>FALSE</AutoProfileRegistration>"
                  "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>");
    ASSERT_NO_FATAL_FAILURE(Document(AddressedCopier(Address("good"), "g", {{"Front", "UPDATE"}}) +
                                         AddressedCopier(kReturning, "r", {{"Side", "UPDATE"}}),
                                     quellin::testing::CopiersXml("xbtools_myCopiers", {"g", "r"}) +
                                         quellin::testing::CopiersXml("xbtools_Copiers", {"g", "r"})));
    ASSERT_TRUE(app->Tray().Create("Quarrine", kIconStopped));
    ASSERT_NE(PrevNetworkId(), "10.217.2.0");
    ASSERT_NO_FATAL_FAILURE(StartWatch());

    // The copier stops answering, then the PC moves.
    OwnCopierOnline("returning", false);
    ASSERT_TRUE(Move("10.217.1.5/24", "10.217.2.7/24", "10.217.2.7")) << UpkeepLog();
    ASSERT_TRUE(casperon::testing::Eventually([&] { return ui->Questions().size() == 1; })) << UpkeepLog();
    EXPECT_EQ(Of(kReturning, "@blocked"), "true") << "not reachable at the move";
    EXPECT_NE(Of(Address("good"), "@blocked"), "true");
    ui->Yes();
    ASSERT_TRUE(
        casperon::testing::Eventually([&] { return !Posted("good").empty(); }, std::chrono::seconds(60)))
        << UpkeepLog();
    EXPECT_TRUE(Posted("returning").empty()) << "a blocked copier is left alone";
    EXPECT_EQ(Of(kReturning, "profiles/profile[@name='Side']/@opcode"), "UPDATE");

    // Back on the network and answering, it is unblocked at the next move and its profiles are saved.
    OwnCopierOnline("returning", true);
    ASSERT_TRUE(Move("10.217.2.7/24", "10.217.3.8/24", "10.217.3.8")) << UpkeepLog();
    ASSERT_TRUE(casperon::testing::Eventually([&] { return ui->Questions().size() == 2; })) << UpkeepLog();
    EXPECT_EQ(Of(kReturning, "@blocked"), "false") << "it answers again";
    ui->Yes();
    ASSERT_TRUE(
        casperon::testing::Eventually([&] { return !Posted("returning").empty(); }, std::chrono::seconds(60)))
        << UpkeepLog();
    EXPECT_EQ(Posted("returning"), std::vector<std::string>{"UPDATE Side"});
    EXPECT_EQ(LastPosted("returning", "deskaddress"), "10.217.3.8");
    EXPECT_TRUE(casperon::testing::Eventually([&] {
        return Of(kReturning, "profiles/profile[@name='Side']/@opcode") == "NOOP";
    })) << "saved";
}

} // namespace
} // namespace quarrine::testing
