// The lifetime of the process: it ends about five seconds after its last client, stays for a client back
// within that time, and ends on SIGTERM within its bound.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "network/network_change_thread.h"
#include "network/network_id.h"
#include "quarrine_program.h"

namespace quarrine {
namespace {

using testing::Eventually;
using testing::FreePort;
using testing::ProcessGone;

// Whether the process runs a thread of that name.
bool HasThread(pid_t pid, const std::string& name) {
    // When the task folder cannot be opened, as for a process that has ended, the iterator starts
    // at its end and the answer is false instead of an exception.
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // getline drops the newline that ends comm. A thread that ends between the listing and
        // this read gives no line and counts as no match. Linux cuts comm to 15 characters, so a
        // longer name would not be found.
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

class Lifetime : public testing::QuarrineProgram {
protected:
    // Activation goes through the class's registration, so it starts the program when none runs. A
    // failure is recorded without leaving the test, and the pointer returned is then null, so
    // callers assert on it.
    CComPtr<IVarnoQuarrine> Create() {
        CComPtr<IVarnoQuarrine> server;
        EXPECT_EQ(CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoQuarrine,
                                   reinterpret_cast<void**>(&server)),
                  S_OK);
        return server;
    }
};

TEST_F(Lifetime, TheProcessEndsAboutFiveSecondsAfterTheLastClient) {
    CComPtr<IVarnoQuarrine> server = Create();
    ASSERT_TRUE(server);
    // Read while the client still holds the server, since after the release the process may end
    // and its bus name with it.
    const pid_t pid = QuarrinePid();
    ASSERT_GT(pid, 0);
    server.Release();
    // The clock starts once Release has returned, a little after the program may have begun its
    // wait, so the lower bound is 4.5 seconds and not 5. The 30 seconds below limit the polling;
    // an end after 15 seconds would pass there and fail the 12 second check.
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(30)));
    const auto took = std::chrono::steady_clock::now() - released;
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(12));
    EXPECT_NE(QuarrineLog().find("0x82150441 Tessaly Service is about to shutdown..."), std::string::npos)
        << QuarrineLog();
}

TEST_F(Lifetime, AClientBackWithinTheWaitKeepsTheProcess) {
    CComPtr<IVarnoQuarrine> server = Create();
    ASSERT_TRUE(server);
    const pid_t pid = QuarrinePid();
    server.Release();
    g_usleep(1500000);
    server = Create();
    ASSERT_TRUE(server);
    // The same pid shows that the activation reached the waiting process and did not start a
    // second one.
    EXPECT_EQ(QuarrinePid(), pid);
    EXPECT_TRUE(Logged("0x82150444 A client has reconnected to the Tessaly service"));
    g_usleep(3000000);
    EXPECT_FALSE(ProcessGone(pid));
    QvrServiceStatus status{};
    EXPECT_EQ(server->Status(&status), S_OK) << "the returning client is served";
    // This release makes the returning client the last one, so the process has to end after all:
    // the reconnection must not leave it locked.
    server.Release();
    EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(30)));
}

TEST_F(Lifetime, TheTrayIconKeepsTheProcessAndExitEndsItOnceTheLastClientIsGone) {
    // A direct start without arguments, not an activation, so no client holds the server. The
    // reference stays valid because the fixture owns the subprocess through a pointer until
    // TearDown.
    auto& started = StartQuarrine({});
    ASSERT_TRUE(Logged("InitInstance return TRUE at END"));
    // Longer than the wait of about five seconds, so a program without a lock would have ended by
    // now.
    g_usleep(6500000);
    EXPECT_FALSE(ProcessGone(started.pid())) << "the icon's lock keeps the program without clients";
    CComPtr<IVarnoQuarrine> server = WaitForRunning();
    CComPtr<IVarnoQuarrineInstance> instance;
    ASSERT_EQ(server->QueryInterface(IID_IVarnoQuarrineInstance, reinterpret_cast<void**>(&instance)), S_OK);
    // The tray's Exit command.
    ASSERT_EQ(instance->ExecMenuItem(524), S_OK);
    ASSERT_TRUE(Logged("CSystemTray::OnExitQuarrine() - Start"));
    // Again longer than the wait. With the icon's lock given up by Exit, the two interface
    // pointers of this test are what keeps the process.
    g_usleep(6500000);
    EXPECT_FALSE(ProcessGone(started.pid())) << "a client still holds the server object";
    instance.Release();
    server.Release();
    const auto ended = started.finish(std::chrono::seconds(20));
    EXPECT_FALSE(ended.timedOut);
    EXPECT_NE(QuarrineLog().find("UiPort - shutdown notice: Tessaly Service is about to shutdown..."),
              std::string::npos)
        << "after Exit the notices are shown";
}

// Started from a data file, the program runs its network watch too; SIGTERM ends it with the program.
TEST_F(Lifetime, SigtermEndsTheProgramWithinItsBound) {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(FreePort()));
    auto& started = StartQuarrine({});
    ASSERT_TRUE(Logged("InitInstance return TRUE at END"));
    // The signal has to arrive while the watch runs, or its end would not be tested.
    ASSERT_TRUE(Eventually([&] { return HasThread(started.pid(), kNetworkChangeThreadName); }));
    const auto sent = std::chrono::steady_clock::now();
    started.signal(SIGTERM);
    const auto ended = started.finish(std::chrono::seconds(20));
    EXPECT_FALSE(ended.timedOut);
    // Exit code 0 means that the program handled SIGTERM and left by itself; the default action
    // would have killed it.
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(11));
    EXPECT_NE(QuarrineLog().find("CSystemTray::OnExitQuarrine() - Start"), std::string::npos);
}

// The value of the FTP service's property in the document's text.
std::string PropertyValue(const std::string& xml, const std::string& name) {
    const auto property = xml.find("name=\"" + name + "\"");
    // A search from npos finds nothing, so an unknown property needs no check before this line.
    const auto value = xml.find("<value>", property);
    if (property == std::string::npos || value == std::string::npos)
        return "none";
    // Skips the 7 characters of <value>. For name="a"><value>xyz</value> the result is xyz; an
    // empty value gives an empty string, which differs from the "none" of a missing one.
    const auto start = value + 7;
    return xml.substr(start, xml.find("</value>", start) - start);
}

// Started with measures enabled, the program records the network in the document and watches it; Exit ends
// the watch at once.
TEST_F(Lifetime, StartRecordsTheNetworkAndExitEndsItsWatch) {
    // The property store keeps the values written.
    const auto store = tessaly::testing::runProcess({REGSVR32, "/s", ULVENIC_LIBRARY});
    ASSERT_EQ(store.exitCode, 0) << store.err;
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(FreePort()));
    const std::string before = PropertyValue(DocumentXml(), "prevnetworkid");
    auto& started = StartQuarrine({});
    ASSERT_TRUE(Logged("OnStartQuarrine -- Measure Enabled"));
    // When the document already holds the current network's id, the write could not be told from
    // the old value, so the check is left out.
    if (before != GetNetworkID()) {
        EXPECT_TRUE(Eventually([&] {
            return PropertyValue(DocumentXml(), "prevnetworkid") == GetNetworkID();
        })) << before;
    }
    ASSERT_TRUE(Eventually([&] { return HasThread(started.pid(), kNetworkChangeThreadName); }));
    CComPtr<IVarnoQuarrine> server = WaitForRunning();
    CComPtr<IVarnoQuarrineInstance> instance;
    ASSERT_EQ(server->QueryInterface(IID_IVarnoQuarrineInstance, reinterpret_cast<void**>(&instance)), S_OK);
    ASSERT_EQ(instance->ExecMenuItem(524), S_OK);
    ASSERT_TRUE(Logged("CSystemTray::OnExitQuarrine() - Measures Enabled"));
    // Two seconds are well below the program's wait for clients. HasThread is also false for a
    // process that has gone, so the check that the process still runs is needed to show that Exit
    // ended the thread alone.
    EXPECT_TRUE(Eventually([&] { return !HasThread(started.pid(), kNetworkChangeThreadName); },
                           std::chrono::seconds(2)))
        << "joined by Exit";
    EXPECT_FALSE(ProcessGone(started.pid())) << "a client still holds the server object";
    instance.Release();
    server.Release();
    EXPECT_FALSE(started.finish(std::chrono::seconds(20)).timedOut);
}

} // namespace
} // namespace quarrine
