// Starts of the program from the command line: a plain start loading the FTP service settings at idle from
// the data file, a damaged service element, and second starts handing their request to the running one.
#include <fstream>

#include "quarrine_program.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::FreePort;
using testing::ProcessGone;

// Launches real copies of the program against a generated data file and judges them from outside:
// by calls on the running server's interface, by an FTP login with curl, and by lines in the
// program's log. The fixture picks a free port before each test, and MakeDataFile has to write
// that port into the data file before StartQuarrine runs. Loading goes on after the launch, so the
// tests wait for a successful login or a state change before they read the log or hand over a
// second request.
QvrFtpInitState StateOf(IVarnoQuarrine* server) {
    QvrFtpInitState state = qvrFtpInitializing;
    EXPECT_EQ(server->IsInitialized(&state), S_OK);
    return state;
}

// The status is preset, so a failing call still returns a defined value; the expectation records
// the failure and the test goes on.
QvrServiceStatus StatusOf(IVarnoQuarrine* server) {
    QvrServiceStatus status = ServiceStopped;
    EXPECT_EQ(server->Status(&status), S_OK);
    return status;
}

class StartUp : public testing::QuarrineProgram {
protected:
    void SetUp() override {
        QuarrineProgram::SetUp();
        port = FreePort();
    }
    // The qvr.config of the tests: the interval and the profile update switch there to be rewritten.
    void WriteQvrConfig() {
        std::ofstream(folder / "qvr.config") << "<qvr><periodicProfileUpdate>1800000</periodicProfileUpdate>"
                                                "<profileUpdate enable=\"true\"/></qvr>";
    }
    std::string QvrConfig() {
        std::ifstream in(folder / "qvr.config");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Needs a full login, so true means that the port is open and that the account from the data
    // file has been loaded as well.
    bool Listens() { return Curl(port, "scanner:pw").exitCode == 0; }
    // A start of the copy that ends at once: a forwarded request.
    void Second(const std::vector<std::string>& arguments) {
        // The checks that follow a call look at the effect at once, so they rely on the request
        // having been carried out by the time this second process has ended.
        const auto ran = RunQuarrine(arguments);
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
    }

    std::uint16_t port = 0;
};

TEST_F(StartUp, APlainStartLoadsTheDataFileAtIdleAndStartsTheServer) {
    // A fatal assertion inside a helper leaves only the helper; this wrapper ends the test too, so
    // no program starts without its data file.
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    StartQuarrine({});
    ASSERT_TRUE(Eventually([&] { return Listens(); })) << QuarrineLog();
    const CComPtr<IVarnoQuarrine> server = Running();
    ASSERT_TRUE(server);
    EXPECT_EQ(StateOf(server), qvrFtpInitialized);
    // The line end right after the dots matters: loading during start-up writes the same text
    // followed by " - InitInstance", which this search does not match.
    EXPECT_NE(QuarrineLog().find("start loading from XBSDK...\n"), std::string::npos);
    EXPECT_NE(QuarrineLog().find("finished loading from XBSDK."), std::string::npos);
    EXPECT_NE(QuarrineLog().find("UiPort - icon shown: 513"), std::string::npos) << QuarrineLog();
    EXPECT_TRUE(Logged("UiPort - icon 500, tooltip Tessaly service is Started"));
    // curl exits with 67 when a login is refused, so the server answers but does not take a wrong
    // password.
    EXPECT_EQ(Curl(port, "scanner:wrong").exitCode, 67);
}

TEST_F(StartUp, ADamagedServiceElementChangesNothingAndLeavesTheServerStopped) {
    // The second account's permission is no boolean: the element fails to read after the first account.
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port, {{"allowdownload=\"true\" allowupload=\"true\"",
                                                 "allowdownload=\"true\" allowupload=\"maybe\""}}));
    StartQuarrine({});
    // The login check cannot serve as the wait here, because this server never begins to listen;
    // the test waits for the running instance and then for its failed state.
    const CComPtr<IVarnoQuarrine> server = testing::QuarrineProgram::WaitForRunning();
    ASSERT_TRUE(server);
    ASSERT_TRUE(Eventually([&] { return StateOf(server) == qvrFtpInitFailed; })) << QuarrineLog();
    EXPECT_TRUE(Logged("failed to load from XBSDK."));
    // Preset to a value other than zero, so that the zero below must come from the call.
    UINT count = 9;
    tagFTPUSER* users = nullptr;
    ASSERT_EQ(server->GetUsers(&count, &users), S_OK);
    EXPECT_EQ(count, 0u) << "not even the account read before the failure";
    tessaly::com::remoting::freeArray(users, count);
    // Detach hands the string over to the struct, which is why the struct is cleared once its
    // value has been read.
    tagFTPPROPERTY asked{CComBSTR(u"port").Detach(), {}, 0};
    ASSERT_EQ(server->GetProps(1, &asked), S_OK);
    EXPECT_EQ(asked.vValue.lVal, 4687) << "nor its port";
    tessaly::com::remoting::Wire<tagFTPPROPERTY>::clear(asked);
    EXPECT_EQ(StatusOf(server), ServiceStopped);
    tagFTPFILTER allowed{};
    ASSERT_EQ(server->GetFTPFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow, &allowed), S_OK);
    // Fatal, because the next check reads the first filter item.
    ASSERT_EQ(allowed.nSize, 1u);
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(allowed.bstrFilterItem[0])), "*");
    tessaly::com::remoting::Wire<tagFTPFILTER>::clear(allowed);
    // Idle work afterwards keeps the state.
    g_usleep(500000);
    EXPECT_EQ(StateOf(server), qvrFtpInitFailed);
}

TEST_F(StartUp, SecondStartsHandTheirRequestsToTheRunningInstance) {
    WriteQvrConfig();
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    auto& first = StartQuarrine({});
    ASSERT_TRUE(Eventually([&] { return Listens(); })) << QuarrineLog();
    // Kept for the comparison after all the requests: the same process must still be serving then.
    const pid_t pid = QuarrinePid();

    Second({"/stop"});
    EXPECT_FALSE(Listens());
    Second({"-START"});
    EXPECT_TRUE(Listens()) << "options are taken in any case";
    // One hour is 60 * 60 * 1000 = 3600000 milliseconds. This step also moves the setting away
    // from the 1800000 it was written with, so that the fallback tested next shows as a change.
    Second({"/periodicupdate:1hour"});
    EXPECT_NE(QvrConfig().find("<periodicProfileUpdate>3600000</periodicProfileUpdate>"), std::string::npos)
        << QvrConfig();
    Second({"/periodicupdate:twohours"});
    EXPECT_NE(QvrConfig().find("<periodicProfileUpdate>1800000</periodicProfileUpdate>"), std::string::npos)
        << "an unknown interval gives thirty minutes";
    Second({"/updateprofile:no"});
    EXPECT_NE(QvrConfig().find("enable=\"false\""), std::string::npos) << QvrConfig();
    EXPECT_EQ(QuarrinePid(), pid) << "one server all along";

    Second({"/exit"});
    // Waits for the first process itself to end, since the process that carried /exit is a
    // different one.
    const auto ended = first.finish(std::chrono::seconds(20));
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(QuarrineLog().find("UiPort - shutdown notice"), std::string::npos) << "no notice after /exit";
}

TEST_F(StartUp, TwoStartsAtOnceMakeOneServer) {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    auto& one = StartQuarrine({});
    auto& two = StartQuarrine({});
    ASSERT_TRUE(Eventually([&] { return Listens(); })) << QuarrineLog();
    const pid_t server = QuarrinePid();
    // Either process may win the race. The winner's process id decides which of the two is
    // expected to end as the forwarded start.
    ASSERT_TRUE(server == one.pid() || server == two.pid());
    auto& other = server == one.pid() ? two : one;
    const auto forwarded = other.finish(std::chrono::seconds(30));
    EXPECT_FALSE(forwarded.timedOut);
    EXPECT_EQ(forwarded.exitCode, 0) << forwarded.err;
    EXPECT_FALSE(ProcessGone(server));
    EXPECT_EQ(QuarrineLog().find("FTP Server started listening on port 4687."), std::string::npos)
        << "the start the second one asked for waited for the first loading";
}

TEST_F(StartUp, StartAndStopTogetherStartTheServerWhileTheStartUpRuns) {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    StartQuarrine({"/start", "/stop"});
    ASSERT_TRUE(Eventually([&] { return Listens(); })) << QuarrineLog();
    // The suffix marks loading done during start-up instead of at idle, which is what /start
    // brings about even with /stop beside it.
    EXPECT_NE(QuarrineLog().find("start loading from XBSDK... - InitInstance"), std::string::npos);
    EXPECT_TRUE(Logged("InitInstance return TRUE at END"));
}

TEST_F(StartUp, UseDefaultWithStartLoadsAtIdleOnly) {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    StartQuarrine({"/usedefault", "/start"});
    ASSERT_TRUE(Eventually([&] { return Listens(); })) << QuarrineLog();
    EXPECT_NE(QuarrineLog().find("start loading from XBSDK...\n"), std::string::npos);
    // The counterpart of the test before: with /usedefault the suffixed line must be absent,
    // although /start is given too.
    EXPECT_EQ(QuarrineLog().find("start loading from XBSDK... - InitInstance"), std::string::npos);
}

TEST_F(StartUp, ExitWithoutARunningInstanceDisconnectsNothing) {
    const auto ran = RunQuarrine({"/exit"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    // A process id of 0 stands for no running instance, so /exit has not left a server behind.
    EXPECT_EQ(QuarrinePid(), 0);
}

} // namespace
} // namespace quarrine
