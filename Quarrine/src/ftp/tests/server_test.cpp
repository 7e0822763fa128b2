// The server as a whole: a burst of clients at the listener, and stopping with clients that do not end.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ftp/hresults.h"
#include "testsupport/refused_calls.h"

using namespace ftptest;
using namespace tessaly::ftp;
using std::chrono::steady_clock;

namespace {

constexpr const char* kGreeting = "220 Varno - Tessaly FTP Server";
constexpr const char* kRefused = "421 Access denied, IP address was rejected by the server.";

// The first line a connection receives within the deadline; empty when none came.
std::string FirstLine(int fd, steady_clock::time_point deadline) {
    std::string text;
    while (text.find("\r\n") == std::string::npos) {
        // The time left is worked out anew in each round, so a line that arrives in pieces cannot
        // stretch the deadline. It must be tested before poll, which would wait without limit on a
        // negative time-out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A connection that closes or fails before a full line counts as having received none.
        if (n <= 0)
            return {};
        text.append(buffer, static_cast<size_t>(n));
    }
    // Bytes read beyond the first line are dropped, so a second call on the same descriptor could
    // miss data.
    return text.substr(0, text.find("\r\n"));
}

// Holds the client thread of the first log-in until it is let go.
class HoldingSink : public QuietSink {
public:
    void OnFTPUserConnected(int, const std::string&, const std::string&) override {
        std::unique_lock g(lock_);
        // Only the first log-in is held. held_ is never reset, so later clients pass straight
        // through, even while the first still waits.
        if (held_)
            return;
        held_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, which lets AwaitHeld, Release and other log-ins take it
        // meanwhile.
        changed_.wait(g, [this] { return released_; });
    }
    void AwaitHeld() {
        std::unique_lock g(lock_);
        // Returns after 20 s even if no log-in arrived, and does not tell the caller which of the
        // two happened.
        changed_.wait_for(g, std::chrono::seconds(20), [this] { return held_; });
    }
    void Release() {
        std::lock_guard g(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags. One condition variable serves both directions, the test waiting for held_
    // and the client thread for released_, so each change wakes all waiters and the predicates
    // sort them out.
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

} // namespace

using ServerTest = EngineTest;

TEST_F(ServerTest, EveryClientOfABurstIsGreetedOrRefused) {
    constexpr int kClients = 100;
    std::vector<Fd> clients;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(Port()));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // Non-blocking sockets let the test issue all 100 connects without waiting for any of them;
    // EINPROGRESS is then the normal result.
    for (int i = 0; i < kClients; ++i) {
        Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_TRUE(fd.Valid());
        const int r = connect(fd.Get(), reinterpret_cast<sockaddr*>(&server), sizeof server);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << errno;
        clients.push_back(std::move(fd));
    }
    // Every client stays connected until the end, so the greeted ones hold the client limit.
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    int greeted = 0, refused = 0;
    // All clients share the one deadline of 5 s, so the burst as a whole must be answered in that
    // time.
    for (int i = 0; i < kClients; ++i) {
        const std::string line = FirstLine(clients[i].Get(), deadline);
        greeted += line == kGreeting;
        refused += line == kRefused;
        EXPECT_TRUE(line == kGreeting || line == kRefused) << "client " << i << ": \"" << line << "\"";
    }
    EXPECT_EQ(greeted + refused, kClients);
    // How many are greeted may vary from run to run, so only the range is checked: at least one,
    // and at most the limit of ten.
    EXPECT_GE(greeted, 1);
    EXPECT_LE(greeted, 10);
}

// The Send below passes a length of 11 because its bytes include NULs, at which a plain literal
// would end. The five header bytes announce 0xc8, or 200, bytes and only six follow, so the
// server's handshake keeps waiting for the rest.
TEST_F(ServerTest, StopEndsAClientStuckInItsTlsHandshake) {
    RawClient c(Port());
    ASSERT_EQ(c.Reply(), kGreeting);
    ASSERT_EQ(c.Command("AUTH TLS"), "234 AUTH TLS successful and waiting for negotiation.");
    // Half a ClientHello: a record header promising 200 bytes, and the first few of them.
    c.Send(std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11));
    for (int i = 0; i < 100 && server_->GetClientCount() != 1; ++i)
        usleep(10000);
    const auto started = steady_clock::now();
    server_->StopAllThreads();
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_EQ(server_->GetClientCount(), 0);
    EXPECT_TRUE(c.ClosedByServer());
    // This log line shows that the thread ended within the stop; a thread that was given up on is
    // logged with different words, as the next test expects.
    EXPECT_NE(ReadFile(log_->CurrentPath()).find("] - Thread successfully stopped."), std::string::npos);
}

TEST_F(ServerTest, StopGoesOnPastAClientThatDoesNotEndAndCutsItOff) {
    HoldingSink sink;
    server_->AddEventSink(&sink);
    RawClient held(Port());
    ASSERT_EQ(held.Reply(), kGreeting);
    // Both commands go out in one send and no reply is read yet, because the answer to PASS cannot
    // come while the sink holds the thread.
    held.Send("USER scanner\r\nPASS secret\r\n");
    // Has to come before the second log-in; otherwise that client might reach the sink first and
    // be the one held.
    sink.AwaitHeld();
    RawClient other = LoggedIn();

    const auto started = steady_clock::now();
    // The stop runs on its own thread so that the test can watch the other client being closed
    // while the stop still waits for the held one.
    std::thread stopping([&] { server_->StopAllThreads(); });
    // The other client ends at once; the held one is waited for, for at most 5 s.
    EXPECT_TRUE(other.ClosedByServer());
    stopping.join();
    const auto took = steady_clock::now() - started;
    // The lower bound sits 100 ms under the 5 s wait to allow for timer tolerance; it proves that
    // the held thread was really waited for.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_NE(ReadFile(log_->CurrentPath()).find("] - Problem while killing thread."), std::string::npos);
    // Cut off, its connection ends once its thread runs again.
    EXPECT_EQ(held.Reply(), "331 User name ok, need password.");
    sink.Release();
    EXPECT_EQ(held.Reply(), "230 User successfully logged in.");
    EXPECT_TRUE(held.ClosedByServer());
    // The sink is a local object, so the held thread must have left it and the server must have
    // forgotten it before the test returns.
    for (int i = 0; i < 500 && server_->GetClientCount() != 0; ++i)
        usleep(10000);
    EXPECT_EQ(server_->GetClientCount(), 0);
    server_->RemoveEventSink(&sink);
}

TEST_F(ServerTest, AStartThatCannotMakeItsThreadFailsAndLeavesTheServerStopped) {
    server_->StopAllThreads();
    // The starting values of started, running and port are the opposite of what is expected, so a
    // Start that never ran could not pass.
    struct Seen {
        bool refused = false;
        std::string reason;
        HRESULT started = S_OK;
        bool running = true;
        int port = 0;
    } seen;
    // The refusal is set up on a short-lived thread and does not reach the test's own thread,
    // which starts the server successfully at the end. The join makes it valid to read seen
    // without a lock.
    std::thread([&] {
        if (!(seen.refused = tessaly::testing::refuse(tessaly::testing::Refusal::NewThreads, seen.reason)))
            return;
        seen.started = server_->Start();
        seen.running = server_->IsRunning();
        seen.port = server_->GetListeningPort();
    }).join();
    // GTEST_SKIP returns from the function it stands in, so it has to be used here and not inside
    // the lambda.
    if (!seen.refused)
        GTEST_SKIP() << seen.reason;
    EXPECT_EQ(seen.started, TLB_QVR_E_FAILEDTOSTARTQUARRINE);
    EXPECT_FALSE(seen.running);
    EXPECT_EQ(seen.port, -1);
    const std::string log = ReadFile(log_->CurrentPath());
    EXPECT_NE(log.find("CQuarrine::Start() - QVR_E_FAILEDTOSTARTQUARRINE: Resource temporarily unavailable"),
              std::string::npos)
        << log;
    // Where a thread can be made, the same server starts and greets.
    ASSERT_EQ(server_->Start(), S_OK);
    RawClient client(Port());
    EXPECT_EQ(client.Reply(), kGreeting);
}
