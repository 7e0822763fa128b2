// What the engine reports to its event sinks, and the hand-off when the server stops.
#include <mutex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ftp/hresults.h"
#include "testsupport/process.h"

using namespace ftptest;
using namespace tessaly::ftp;

namespace {

// Turns each event into one line of text, so that a test can compare content and order in a single
// check. The lock is needed because events may arrive on engine threads while the test reads, and
// Events returns a copy for the same reason.
class RecordingSink : public IFTPServerEventSink {
public:
    void OnFTPStart() override { Add("start"); }
    void OnFTPStop() override { Add("stop"); }
    void OnFTPUserConnected(int, const std::string& address, const std::string& user) override {
        Add("connected " + address + " " + user);
    }
    void OnFTPUserDisconnected(int, const std::string& user) override { Add("disconnected " + user); }
    void OnFTPBeginDataTransfer(const std::string& address, int direction, bool binary,
                                const std::string& path) override {
        Add("begin " + address + " " + std::to_string(direction) + " " + (binary ? "binary " : "ascii ") +
            path);
    }
    void OnFTPDataTransferComplete(const std::string& address, std::uint64_t bytes) override {
        Add("complete " + address + " " + std::to_string(bytes));
    }
    void OnFTPError(const std::string& text, HRESULT code) override {
        // The cast prints the code as an unsigned number: 0x80004005 would appear as 2147500037
        // and not as a negative value. The expected text in the tests uses the same cast.
        Add("error " + text + " " + std::to_string(static_cast<std::uint32_t>(code)));
    }
    std::vector<std::string> Events() {
        std::lock_guard g(lock_);
        return events_;
    }

private:
    void Add(std::string e) {
        std::lock_guard g(lock_);
        events_.push_back(std::move(e));
    }
    std::mutex lock_;
    std::vector<std::string> events_;
};

void Upload(RawClient& c, const std::string& name, const std::string& bytes) {
    // The data connection is opened before STOR is sent, so the server can answer 150 straight
    // away.
    auto data = c.OpenPassive(c.Command("PASV"));
    ASSERT_EQ(c.Command("STOR " + name), "150 Connection accepted");
    ASSERT_EQ(write(data.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing the data connection marks the end of the file. The 226 reply comes after that, so
    // waiting for it first would block until the timeout.
    data.Reset();
    ASSERT_EQ(c.Reply(), "226 Transfer complete");
}

} // namespace

using EventsTest = EngineTest;

TEST_F(EventsTest, ReportsStartSessionTransfersAndStop) {
    RecordingSink sink;
    // The fixture has already started the server. It is stopped and started again with the sink
    // attached, because the first start went unrecorded.
    server_->StopAllThreads();
    server_->AddEventSink(&sink);
    ASSERT_EQ(server_->Start(), S_OK);
    {
        RawClient c = LoggedIn();
        Upload(c, "a.tif", "1234");
        EXPECT_EQ(c.Command("QUIT"), "220 Bye");
    }
    // Waits for the session to end by itself, so that the stop below doesn't end it and change the
    // order of events.
    HandOffs(1);
    server_->StopAllThreads();
    // The sink is a local variable and the server outlives it, so it has to be detached before the
    // test returns.
    server_->RemoveEventSink(&sink);
    // The completed transfer is reported after the disconnect, not when the 226 reply is sent. Its
    // count of 4 is the length of "1234", and the 1 in the begin line is the direction value of an
    // upload.
    EXPECT_EQ(sink.Events(),
              (std::vector<std::string>{"start", "connected 127.0.0.1 scanner",
                                        "begin 127.0.0.1 1 binary " + home_ + "/a.tif",
                                        "disconnected scanner", "complete 127.0.0.1 4", "stop"}));
}

TEST_F(EventsTest, ReportsAPortInUse) {
    RecordingSink sink;
    ServerSettings taken = settings_;
    // Takes the port that the fixture's engine is listening on, so the second engine can't bind
    // it.
    taken.port = Port();
    CQuarrine second(*log_, taken);
    second.AddEventSink(&sink);
    EXPECT_EQ(second.Start(), TLB_QVR_E_FTPPORTISUSED);
    EXPECT_FALSE(second.IsRunning());
    // The error is the one event expected: a start that fails reports neither a start nor a stop.
    EXPECT_EQ(sink.Events(),
              std::vector<std::string>{"error FTP port is used. " +
                                       std::to_string(static_cast<std::uint32_t>(TLB_QVR_E_FTPPORTISUSED))});
    EXPECT_EQ(server_->Start(), S_FALSE) << "a running server stays as it is";
}

TEST_F(EventsTest, HandsOffTheUploadsOfSessionsThatAStopEnds) {
    RawClient c = LoggedIn();
    c.Command(std::string("CWD ") + kInstruction);
    Upload(c, "job.xml", "<job/>");
    // The client hasn't sent QUIT, so it is the stop that ends the session. The uploaded file must
    // still be handed over, with Stopped as the cause.
    server_->StopAllThreads();
    auto ends = HandOffs(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].cause, SessionEndCause::Stopped);
    EXPECT_EQ(ends[0].uploads, std::vector<std::string>{home_ + "/job.xml"});
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ(server_->GetClientCount(), 0);
}

TEST_F(EventsTest, SendsAFileBack) {
    WriteFile(home_ + "/page.tif", std::string(10000, 'p'));
    RawClient c = LoggedIn();
    auto data = c.OpenPassive(c.Command("PASV"));
    EXPECT_EQ(c.Command("RETR page.tif"), "150 Connection accepted");
    // 10000 bytes don't fit into the 4096-byte buffer of ReadAll, so the transfer takes at least
    // three reads.
    EXPECT_EQ(ReadAll(data.Get()), std::string(10000, 'p'));
    EXPECT_EQ(c.Reply(), "226 Transfer complete");
    EXPECT_EQ(c.Command("RETR page.tif"), "503 Bad sequence of commands.") << "the transfer ended the PASV";
    // A new PASV is needed first; without it the answer would be 503 again and the missing file
    // would never be looked up.
    c.Command("PASV");
    EXPECT_EQ(c.Command("RETR none.tif"), "550 File not found.");
}

class LegacyTlsTest : public EngineTest {
    // SetUp calls this before the engine is built, so the lower floor is in force from the first
    // start.
    void Configure(ServerSettings& s) override { s.tlsFloor = TlsFloor::Tls10; }
};

TEST_F(LegacyTlsTest, AcceptsTls11OnlyWhenTheFloorIsLowered) {
    // The client is lowered as well: recent OpenSSL releases refuse TLS 1.1 at their default
    // security level, and the handshake would then fail whatever the server allows.
    auto r = tessaly::testing::runProcess({"openssl", "s_client", "-connect",
                                           "127.0.0.1:" + std::to_string(Port()), "-starttls", "ftp",
                                           "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
                                          std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("TLSv1.1"), std::string::npos);
    EXPECT_NE(ReadFile(log_->CurrentPath()).find("Warning: TLS below 1.2 is allowed for old copiers"),
              std::string::npos);
}

class PassiveRangeTest : public EngineTest {
    void Configure(ServerSettings& s) override {
        s.passivePortMin = 30200;
        s.passivePortMax = 30209;
    }
};

TEST_F(PassiveRangeTest, ListensForDataWithinTheConfiguredPorts) {
    RawClient c = LoggedIn();
    // Repeats PASV without using the data connection, so replacing an unused listener must stay
    // within the range too.
    for (int i = 0; i < 3; ++i) {
        const std::string reply = c.Command("PASV");
        int h1, h2, h3, h4, p1, p2;
        // sscanf counts the numbers it converts, so 6 means that the text before them matched as
        // well.
        ASSERT_EQ(std::sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).", &h1, &h2, &h3,
                              &h4, &p1, &p2),
                  6)
            << reply;
        // The range crosses a change of the high byte: 30200 is sent as 117,248 and 30209 as
        // 118,1. Checking the combined port is therefore needed; the low byte alone says nothing.
        EXPECT_GE(p1 * 256 + p2, 30200);
        EXPECT_LE(p1 * 256 + p2, 30209);
    }
}
