/*
 * Runs a real engine on loopback and talks to it over plain sockets. SetUp prepares folders and
 * settings, lets Configure change them, and then has StartServer open the log, build the engine
 * with one account and start it. Tests drive the control connection through RawClient and open
 * data connections from the PASV replies. Ended sessions are handed to a callback that stores them
 * under lock_, where HandOffs waits for them. The server has to be destroyed before the logger
 * that it was given.
 */
#include "engine_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/process.h"

using namespace tessaly::ftp;

namespace ftptest {

std::string EngineTest::certificate_;
std::string EngineTest::privateKey_;

std::string TempFolder(const char* prefix) {
    std::string t =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and t holds the final name afterwards.
    if (mkdtemp(t.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return t;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
    // lstat doesn't follow links, so a symbolic link counts as existing even when its target is
    // gone.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

Fd ConnectFrom(const std::string& source, int port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    // Binding before connecting fixes the client address that the server sees. The local port is
    // left at zero, so the system picks a free one. On Linux any 127.x.x.x address can serve as
    // the source, which lets a test pose as another client.
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind to " + source + " failed");
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error("connect failed");
    return fd;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 20 seconds apply to each wait, not to the whole transfer. A timeout, an error and
        // the end of the stream all return what has arrived so far, so a stalled server gives a
        // short text and not a hanging test.
        if (poll(&p, 1, 20000) <= 0)
            return out;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

RawClient::RawClient(int port, const std::string& source) : fd_(ConnectFrom(source, port)) {}

std::string RawClient::Reply() {
    for (;;) {
        // One read may bring part of a line or several lines. The rest stays in buffer_: with "226
        // Transfer complete" and "220 Bye" both received, this call returns the first and the next
        // call returns the second without reading the socket.
        const size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return line;
        }
        pollfd p{fd_.Get(), POLLIN, 0};
        // A timeout returns a visible text because an empty string stands for a closed connection,
        // which ClosedByServer relies on.
        if (poll(&p, 1, 20000) <= 0)
            return "<no reply>";
        char buf[4096];
        ssize_t n = read(fd_.Get(), buf, sizeof buf);
        if (n <= 0)
            return "";
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

void RawClient::Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. A partial send counts as a failure too.
    if (send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send failed");
}

std::string RawClient::Command(const std::string& line) {
    Send(line + "\r\n");
    return Reply();
}

bool RawClient::ClosedByServer() {
    // Unread replies make this false at once. Otherwise it may wait for the full timeout, and it
    // consumes a line if the server sends one.
    return buffer_.empty() && Reply().empty();
}

Fd RawClient::OpenPassive(const std::string& reply, const std::string& source) {
    const size_t open = reply.find('(');
    int h1, h2, h3, h4, p1, p2;
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        throw std::runtime_error("not a PASV reply: " + reply);
    // The port comes as two bytes, high byte first: 8 and 73 give 8 * 256 + 73 = 2121. The address
    // in the reply is parsed but not used, since ConnectFrom connects to 127.0.0.1.
    return ConnectFrom(source, p1 * 256 + p2);
}

void EngineTest::SetUpTestSuite() {
    // The paths are static and shared with the derived fixtures, whose suites call this again, so
    // the key pair is made once per process.
    if (!certificate_.empty())
        return;
    const std::string dir = TempFolder("cert");
    certificate_ = dir + "/cert.pem";
    privateKey_ = dir + "/key.pem";
    auto r = tessaly::testing::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                           "-keyout", privateKey_, "-out", certificate_, "-days", "2",
                                           "-subj", "/CN=127.0.0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void EngineTest::SetUp() {
    root_ = TempFolder("ftp");
    home_ = root_ + "/home";
    outside_ = root_ + "/outside";
    mkdir(home_.c_str(), 0700);
    mkdir(outside_.c_str(), 0700);
    settings_.listenAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port, so tests don't collide. Port() asks the running
    // server for the real one.
    settings_.port = 0;
    settings_.certificateFile = certificate_;
    settings_.privateKeyFile = privateKey_;
    settings_.logEnabled = true;
    settings_.logFolder = root_;
    settings_.loginFailureDelayMs = 0;
    // Called after the defaults are set and before the engine is built, so a derived fixture can
    // override any of them.
    Configure(settings_);
    StartServer();
}

void EngineTest::StartServer() {
    log_ = std::make_unique<CFTPLogger>();
    log_->Open(root_, settings_);
    server_ = std::make_unique<CQuarrine>(*log_, settings_);
    CUser user{"scanner", "secret", {}};
    CDirectory home{home_, "/"};
    home.isHome = true;
    home.SetPermissions(qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Download |
                        qvrFtpDirPermissions_CreateDir | qvrFtpDirPermissions_Delete |
                        qvrFtpDirPermissions_Rename);
    user.directories.push_back(home);
    server_->Users().AddUser(user);
    // Set before Start, so that no session can end without a handler. The callback may run on an
    // engine thread, hence the lock around handOffs_.
    server_->SetSessionEndHandler([this](SessionEnd end) {
        std::lock_guard g(lock_);
        handOffs_.push_back(std::move(end));
        changed_.notify_all();
    });
    ASSERT_EQ(server_->Start(), S_OK);
}

RawClient EngineTest::LoggedIn() {
    RawClient c(Port());
    // Takes the greeting off the connection; otherwise every later reply would be matched to the
    // wrong command.
    c.Reply();
    c.Command("USER scanner");
    EXPECT_EQ(c.Command("PASS secret"), "230 User successfully logged in.");
    return c;
}

void EngineTest::TearDown() {
    server_.reset();
    log_.reset();
}

std::vector<SessionEnd> EngineTest::HandOffs(size_t n) {
    std::unique_lock g(lock_);
    // Returns early once n hand-offs are there and gives up after 30 seconds, so the result can
    // hold fewer or more than n. Callers check the size where it matters.
    changed_.wait_for(g, std::chrono::seconds(30), [&] { return handOffs_.size() >= n; });
    std::vector<SessionEnd> out;
    for (auto& e : handOffs_)
        out.push_back(std::move(e));
    // The entries were moved out above. Clearing them makes the next call report new hand-offs
    // alone.
    handOffs_.clear();
    return out;
}

} // namespace ftptest
