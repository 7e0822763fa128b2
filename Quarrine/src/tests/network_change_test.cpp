// The network identity over address tables, and the network-change thread in a network namespace of the
// test's own: what a change of the PC's address leads to, and how fast the thread ends. Without Casperon, the
// network check logs its failure; where the kernel refuses netlink sockets (as a service sandbox that allows
// none does), the address table cannot be read and the tray's Start cannot make its watch.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "application/quarrine_app.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "net/adapters.h"
#include "network/network_change_thread.h"
#include "network/network_id.h"
#include "os/folders.h"
#include "pc_network.h"
#include "serving.h"
#include "test_files.h"
#include "testsupport/netns.h"
#include "testsupport/refused_calls.h"
#include "tray/headless_ui.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarrine::testing::Eventually;
using tessaly::net::Ipv4Entry;
using tessaly::net::testing::NetworkNamespace;
using tessaly::testing::Refusal;
using tessaly::testing::refuse;

// The result is in network byte order, as inet_pton writes it, so these tests hand addresses and
// masks over in the same form.
in_addr Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

TEST(NetworkId, AddressClassesByTheirFirstNumbers) {
    // Most rows sit on the edges between classes: 172.16 and 172.31 are class 2, while their
    // neighbours 172.15 and 172.32 fall to class 6. In the same way 126 and 127, 191 and 192, 223
    // and 224, and 239 and 240 lie on two sides of a border.
    const std::vector<std::pair<const char*, int>> cases{
        {"10.1.2.3", 1},     {"172.16.0.1", 2},     {"172.31.255.1", 2}, {"172.32.0.1", 6}, {"172.15.0.1", 6},
        {"192.168.1.20", 3}, {"127.0.0.1", 4},      {"0.0.0.1", 5},      {"126.9.9.9", 5},  {"128.0.0.1", 6},
        {"191.1.1.1", 6},    {"192.0.2.1", 7},      {"223.1.1.1", 7},    {"224.0.0.1", 8},  {"239.9.9.9", 8},
        {"240.0.0.1", 9},    {"255.255.255.255", 9}};
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(AddressClass(Address(address)), expected) << address;
}

TEST(NetworkId, TheFirstUsableEntryGivesItsNetwork) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> table; // address, mask
        std::string identity;
    };
    const std::vector<Case> cases{
        {{{"192.168.1.20", "255.255.255.0"}}, "192.168.1.0"},
        // Loopback comes first here; link-local, multicast and reserved entries are skipped too.
        {{{"127.0.0.1", "255.0.0.0"}, {"10.20.30.40", "255.255.0.0"}}, "10.20.0.0"},
        {{{"169.254.7.7", "255.255.0.0"}, {"172.20.1.9", "255.255.255.240"}}, "172.20.1.0"},
        {{{"224.0.0.5", "255.255.255.0"}, {"240.1.1.1", "255.0.0.0"}, {"192.0.2.77", "255.255.255.128"}},
         "192.0.2.0"},
        {{{"127.0.0.1", "255.0.0.0"}, {"169.254.1.1", "255.255.0.0"}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::vector<Ipv4Entry> table;
        // The first field is 1 in every row, so the result can rest only on the addresses, the
        // masks and their order.
        for (const auto& [address, mask] : c.table)
            table.push_back({1, Address(address), Address(mask)});
        // The first address of the table names the failing case; the empty table has no front
        // element to name.
        EXPECT_EQ(NetworkIdOf(table), c.identity) << (c.table.empty() ? "empty" : c.table.front().first);
    }
}

TEST(HeadlessQuestion, IsLoggedAndNeverAnswered) {
    const fs::path logs = tessaly::os::dataRoot() / "question-logs";
    fs::create_directories(logs);
    tessaly::ftp::CFTPLogger log;
    tessaly::ftp::ServerSettings settings;
    settings.logEnabled = true;
    ASSERT_TRUE(log.Open(logs.string(), settings));
    HeadlessUi ui(log);
    bool answered = false;
    // The callback would set the flag if the question were answered during the call. Of the two
    // durations, the first one shows up in the logged line checked below.
    ui.AskAddressChange("IP address of PC is changed.", 30000ms, 500ms, [&] { answered = true; });
    EXPECT_FALSE(answered) << "the profiles stay as they are";
    // The log is read while the logger still has it open, so the line must have reached the file
    // by the time AskAddressChange returns.
    std::ifstream in(log.CurrentPath());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("UiPort - address change question for 30000 ms: IP address of PC is changed."),
              std::string::npos)
        << text;
}

// What the thread asked of the tray.
class Recorder : public NetworkChangeTarget {
public:
    tessaly::ftp::CFTPLogger& Log() override { return log_; }
    std::string RecordedHostIp() override {
        // The watching thread calls the overrides while the test reads the results, so every
        // access to the fields below the mutex takes this lock.
        const std::lock_guard lock(lock_);
        // Counts how often a change got as far as the recorded address. Move uses the rise of this
        // count as its signal, and the tests that expect no such read compare it with a fixed
        // number.
        ++settled;
        return recorded;
    }
    void CheckForNetwokChange() override {
        const std::lock_guard lock(lock_);
        calls.push_back("check");
    }
    void AskAddressChange() override {
        const std::lock_guard lock(lock_);
        calls.push_back("ask");
    }
    int Settled() {
        const std::lock_guard lock(lock_);
        return settled;
    }
    // Returns a copy made under the lock, so a test can compare it while the thread goes on adding
    // calls.
    std::vector<std::string> Calls() {
        const std::lock_guard lock(lock_);
        return calls;
    }
    void SetRecorded(std::string address) {
        const std::lock_guard lock(lock_);
        recorded = std::move(address);
    }

private:
    tessaly::ftp::CFTPLogger log_;
    std::mutex lock_;
    int settled = 0;
    // Starts empty, so it equals no address of the PC until a test sets it, and a new address then
    // counts as a change.
    std::string recorded;
    std::vector<std::string> calls;
};

class NetworkChangeThread : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        ns = testing::PcNetwork("10.217.1.5/24", reason);
        // The skip returns from SetUp before any settings are written. TearDown still runs then,
        // with no thread to end.
        if (!ns)
            GTEST_SKIP() << "network namespaces cannot be made here: " << reason;
        WriteSettings("TRUE", "TRUE");
    }
    void TearDown() override {
        // The thread is ended before the folder is removed, so it cannot be running while its
        // files go away.
        thread.reset();
        fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno");
    }
    static void WriteSettings(const std::string& measures, const std::string& saved) {
        QVR::testing::writeFile(fs::path(QVR::GetDataFolder()) / "qvr.config",
                                "<qvr><EnableMeasures>" + measures + "</EnableMeasures><ProfileSaved>" +
                                    saved + "</ProfileSaved></qvr>");
    }
    // The thread, made inside the namespace so that it watches it.
    void Start(std::chrono::milliseconds settle) {
        // A socket stays with the network namespace it was made in, so the object must be
        // constructed inside; the test can then hold and destroy it from outside.
        thread = ns->inside([&] { return std::make_unique<CNetworkChangeThread>(recorder, settle); });
    }
    // Moves v0 from one address to another and waits until the thread has taken the change in and decided.
    bool Move(const std::string& from, const std::string& to) {
        // Read before the address is touched; otherwise a fast thread could raise the count first
        // and the wait below would miss it.
        const int before = recorder.Settled();
        // Deleting and adding are two changes to the kernel. The settle wait has to join them,
        // since the tests expect one decision for each move.
        ns->ip({"addr", "del", from, "dev", "v0"});
        ns->ip({"addr", "add", to, "dev", "v0"});
        // A change that never reaches the recorded address makes this false, so a true result also
        // proves that the thread read it.
        if (!Eventually([&] { return recorder.Settled() > before; }))
            return false;
        // The thread decides right after it read the recorded address.
        std::this_thread::sleep_for(200ms);
        return true;
    }

    std::unique_ptr<NetworkNamespace> ns;
    Recorder recorder;
    // Declared after the recorder and the namespace so that it is destroyed before them; the
    // thread works with a reference to the recorder.
    std::unique_ptr<CNetworkChangeThread> thread;
};

// The order matters: the network check comes before the question.
const std::vector<std::string> kAsked{"check", "ask"};

TEST_F(NetworkChangeThread, ANewAddressIsCheckedAndAskedAboutOnce) {
    Start(300ms);
    ASSERT_TRUE(Move("10.217.1.5/24", "10.217.2.7/24"));
    // The recorded address stays empty throughout this test, so it cannot be what keeps the second
    // move quiet; the thread has to know the address it last dealt with.
    EXPECT_EQ(recorder.Calls(), kAsked);
    // The same address again asks nothing.
    ASSERT_TRUE(Move("10.217.2.7/24", "10.217.2.7/24"));
    EXPECT_EQ(recorder.Calls(), kAsked);
}

TEST_F(NetworkChangeThread, AddressesThatReachNoCopierOrThatTheProfilesCarryAskNothing) {
    Start(300ms);
    // Only a link-local address: the PC has no address for the copiers.
    recorder.SetRecorded("10.217.1.5");
    // Move succeeds here although nothing is asked: the recorded address is read even when the PC
    // is left without a usable one.
    ASSERT_TRUE(Move("10.217.1.5/24", "169.254.3.3/16"));
    EXPECT_TRUE(recorder.Calls().empty());
    // The profiles carry the new address already.
    recorder.SetRecorded("10.217.4.4");
    // The new address equals the recorded one, so even the network check is left out, not just the
    // question.
    ASSERT_TRUE(Move("169.254.3.3/16", "10.217.4.4/24"));
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(NetworkChangeThread, WithoutSavedProfilesNothingIsBlockedOrAsked) {
    // Replaces the file from SetUp before the thread exists, so the thread cannot see the earlier
    // value.
    WriteSettings("TRUE", "FALSE");
    Start(300ms);
    ASSERT_TRUE(Move("10.217.1.5/24", "10.217.2.7/24"));
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(NetworkChangeThread, WithoutMeasuresAChangeIsOnlyWaitedFor) {
    WriteSettings("FALSE", "TRUE");
    Start(300ms);
    ns->ip({"addr", "add", "10.217.9.9/24", "dev", "v0"});
    // Longer than the 300 ms settle wait, so the first change is over with before measures are
    // switched on.
    std::this_thread::sleep_for(500ms);
    // A later change with measures on is taken in: the earlier one was passed by.
    WriteSettings("TRUE", "TRUE");
    EXPECT_TRUE(Move("10.217.1.5/24", "10.217.2.7/24"));
    // Only the move counts. Had the earlier change read the recorded address too, this would be 2.
    EXPECT_EQ(recorder.Settled(), 1);
}

TEST_F(NetworkChangeThread, StopEndsTheSettleWaitAndTheEventWait) {
    // The first round stops a thread that waits for an event, the second one that has seen a
    // change and is settling.
    for (const bool changed : {false, true}) {
        Start(CNetworkChangeThread::kSettleWait);
        if (changed) {
            ns->ip({"addr", "add", "10.217.9.9/24", "dev", "v0"});
            std::this_thread::sleep_for(500ms); // the thread is in its settle wait now
        }
        const auto before = std::chrono::steady_clock::now();
        // Destroying the object has to wake the thread and end it, so the time measured is the
        // whole stop.
        thread.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << (changed ? "settling" : "waiting");
        // A stop during the settle wait must leave it without going on to decide about the change.
        EXPECT_EQ(recorder.Settled(), 0);
    }
}

// What the tray's network watch does in the namespace, without Casperon on the test's bus.
class TrayWatch : public NetworkChangeThread {
protected:
    void SetUp() override {
        NetworkChangeThread::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked about
        // here before going on.
        if (IsSkipped())
            return;
        logs = tessaly::os::dataRoot() / "watch-logs";
        // Old logs are removed because a test below counts lines and expects exact numbers.
        fs::remove_all(logs);
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(app.Logger().Open(logs.string(), settings));
    }
    std::string Log() {
        // The file is read anew on each call, as the tray's thread may add lines between two
        // looks.
        std::ifstream in(app.Logger().CurrentPath());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Logged(const std::string& line) { return Log().find(line) != std::string::npos; }

    // The tray inside the app makes its own watch; the thread inherited from the base fixture
    // stays null in these tests. As a member of the derived class, the app is destroyed before the
    // namespace.
    CQuarrineApp app;
    fs::path logs;
};

TEST_F(TrayWatch, ACheckThatCannotReachCasperonLogsItsFailure) {
    // The network differs from the one recorded (none can be read), so the check needs Casperon.
    ns->inside([&] {
        // COM is set up per thread, so this belongs on the thread that runs the check. Only a
        // successful call may be paired with CoUninitialize.
        const HRESULT ole = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        app.Tray().CheckForNetwokChange();
        if (SUCCEEDED(ole))
            CoUninitialize();
        return 0;
    });
    EXPECT_TRUE(Logged("CQuarrineApp::GetCasperon() CoCreateInstance failed to create Casperon Object."))
        << Log();
    // The second line shows that the failure is caught within the check and does not reach the
    // caller.
    EXPECT_TRUE(Logged("(CSystemTray::CheckForNetwokChange() - Inside catch")) << Log();
}

TEST_F(TrayWatch, TheThreadLogsAFailingCheckAsksAndWaitsForTheNextChange) {
    const auto count = [&](const std::string& line) {
        const std::string text = Log();
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    constexpr char kCaught[] = "(CSystemTray::CheckForNetwokChange() - Inside catch";
    constexpr char kQuestion[] = "UiPort - address change question for 30000 ms:";
    // Set before the start, so that the new thread settles for 300 ms.
    app.Tray().SetNetworkSettleWait(300ms);
    ASSERT_EQ(ns->inside([&] { return app.Tray().StartNetworkChangeThread(); }), S_OK);
    // The second move begins where the first ended. Its question shows that the thread went back
    // to waiting after a failed check.
    for (const auto& [from, to] :
         {std::pair{"10.217.1.5/24", "10.217.2.7/24"}, {"10.217.2.7/24", "10.217.3.9/24"}}) {
        const std::size_t before = count(kQuestion);
        ns->ip({"addr", "del", from, "dev", "v0"});
        ns->ip({"addr", "add", to, "dev", "v0"});
        // The question follows the check, so once it is logged the failure of that check is in the
        // log as well.
        EXPECT_TRUE(Eventually([&] { return count(kQuestion) > before; })) << Log();
    }
    // The thread is ended before the final counts, so no line can be added between them. Two moves
    // must give exactly two failures and two questions.
    app.Tray().StopNetworkChangeThread();
    EXPECT_EQ(count(kCaught), 2u) << Log();
    EXPECT_EQ(count(kQuestion), 2u);
}

// What a thread of the namespace saw while the kernel refused it netlink sockets.
struct Refused {
    bool refused = false;
    std::string reason;
    bool tableFailed = false;
    std::string identity;
    // Starts as S_OK, which differs from the E_FAIL the refused runs expect, so a value that was
    // never set cannot pass for it.
    HRESULT started = S_OK;
    bool watching = false;
    bool serving = false;
};

TEST_F(TrayWatch, AnUnreadableAddressTableGivesTheEmptyIdentity) {
    EXPECT_EQ(ns->inside([] { return GetNetworkID(); }), "10.217.1.0");
    const Refused seen = ns->inside([] {
        Refused r;
        // False when the refusal could not be put in place; the reason then becomes the skip
        // message.
        r.refused = refuse(Refusal::NetlinkSockets, r.reason);
        if (!r.refused)
            return r;
        try {
            // Shows first that the table really fails with an exception, so the empty identity
            // below comes from that failure and not from an empty table.
            tessaly::net::ipv4AddressTable();
        } catch (const std::system_error&) {
            r.tableFailed = true;
        }
        r.identity = GetNetworkID();
        return r;
    });
    if (!seen.refused)
        GTEST_SKIP() << seen.reason;
    EXPECT_TRUE(seen.tableFailed) << "the table cannot be read";
    EXPECT_EQ(seen.identity, "");
}

TEST_F(TrayWatch, StartAnswersEFailWhenTheWatchCannotBeMade) {
    QVR::testing::writeFile(fs::path(QVR::GetDataFolder()) / "qvr.config",
                            "<qvr><EnableMeasures>TRUE</EnableMeasures><ProfileSaved>TRUE</ProfileSaved>"
                            "<periodicProfileUpdate>0</periodicProfileUpdate></qvr>");
    // The server listens in the namespace.
    app.Server().SetPort(2121);
    const auto start = [&](bool refused) {
        return ns->inside([&] {
            Refused r;
            // Without the refusal the right side is not evaluated and r.refused stays false. With
            // it, a refusal that cannot be made returns early and leads to the skip.
            if (refused && !(r.refused = refuse(Refusal::NetlinkSockets, r.reason)))
                return r;
            const HRESULT ole = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            // The three results are taken before anything is stopped, since the stops below would
            // change them.
            r.started = app.Tray().OnStartQuarrine();
            r.watching = app.Tray().HasNetworkChangeThread();
            r.serving = app.Server().IsRunning();
            // Both are stopped in each run, so the second start meets neither a running watch nor
            // a server on the port.
            app.Tray().StopNetworkChangeThread();
            app.Server().StopAllThreads();
            if (SUCCEEDED(ole))
                CoUninitialize();
            return r;
        });
    };
    const Refused refused = start(true);
    if (!refused.refused)
        GTEST_SKIP() << refused.reason;
    EXPECT_EQ(refused.started, E_FAIL);
    EXPECT_FALSE(refused.watching);
    // A failed watch turns the answer to E_FAIL but does not take the server down.
    EXPECT_TRUE(refused.serving) << "the server itself started";
    EXPECT_TRUE(Logged("CSystemTray::StartNetworkChangeThread() - failed: rtnetlink socket")) << Log();
    // Where the watch can be made, the same Start answers S_OK and watches.
    const Refused allowed = start(false);
    // The same app is started again, so the failed attempt must leave nothing behind that blocks a
    // later one. The refusal has to end with the first run.
    EXPECT_EQ(allowed.started, S_OK) << Log();
    EXPECT_TRUE(allowed.watching);
}

TEST_F(TrayWatch, TheWatchAnswersEFailWhenItsThreadCannotBeMade) {
    const auto start = [&](bool refused) {
        return ns->inside([&] {
            Refused r;
            // Netlink sockets stay allowed here, so the failure comes from making the thread and
            // not from the socket.
            if (refused && !(r.refused = refuse(Refusal::NewThreads, r.reason)))
                return r;
            r.started = app.Tray().StartNetworkChangeThread();
            r.watching = app.Tray().HasNetworkChangeThread();
            // Also called after a failed start, when there is no watch to stop.
            app.Tray().StopNetworkChangeThread();
            return r;
        });
    };
    const Refused refused = start(true);
    if (!refused.refused)
        GTEST_SKIP() << refused.reason;
    EXPECT_EQ(refused.started, E_FAIL);
    EXPECT_FALSE(refused.watching);
    // The ending is the system's text for EAGAIN, the error a refused thread creation reports.
    EXPECT_TRUE(Logged("CSystemTray::StartNetworkChangeThread() - failed: Resource temporarily unavailable"))
        << Log();
    const Refused allowed = start(false);
    EXPECT_EQ(allowed.started, S_OK) << Log();
    EXPECT_TRUE(allowed.watching);
}

} // namespace
} // namespace quarrine
