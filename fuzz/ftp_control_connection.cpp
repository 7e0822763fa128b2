// Fuzz target: the control connection of an FTP session. Each input is the whole control input of one session
// of a client at 127.0.0.1, in a network namespace of the target's own, against two accounts whose folders
// lie in a temporary folder; each passive data connection the server offers is opened and sent a short file.
// After each session: every reply was one line that starts with a reply code, no file outside the accounts'
// folders exists or changed, every completed upload lies in them, and the session has ended and been counted
// out. A command line longer than the server's limit is refused and dropped: a session whose input holds one
// gives the same reply codes and leaves the same folders as the session with an unknown command in its
// place.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ftp/client_thread.h"
#include "ftp/ftp_logger.h"
#include "ftp/server.h"
#include "ftp/socket_util.h"
#include "os/folders.h"
#include "support/private_network.h"
#include "support/target.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly::ftp;

constexpr std::string_view kUploadData = "%PDF-1.4 scanned page\n";
constexpr std::string_view kSecret = "not for FTP clients\n";
constexpr auto kSessionLimit = std::chrono::seconds(30);
// How long the client waits for the reply to a line before it sends the next one anyway.
constexpr auto kReplyWait = std::chrono::milliseconds(5);
// The longest command line the server takes (without its CR LF).
constexpr size_t kMaxLine = 4096;

std::string ReadWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteWhole(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool Inside(const std::string& path, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The server, its accounts and the folders, made once; each session gets the folders as they were at first.
//   root/home      the home of "scanner" (every permission): a.pdf, Scans/old.pdf, link -> root/outside
//   root/drop      the folder "drop" of "scanner" (upload only)
//   root/outside   secret.txt, which no session may reach
// "anonymous" (any password) has root/home/Scans as its home, download only.
class Harness {
public:
    Harness() : server_(log_, Settings()) {
        home_ = temp_.path() / "home";
        drop_ = temp_.path() / "drop";
        outside_ = temp_.path() / "outside";
        fs::create_directory(outside_);
        WriteWhole(outside_ / "secret.txt", kSecret);
        ResetFolders();

        CUser scanner{"scanner", "secret", {}};
        CDirectory home{home_, "/"};
        home.isHome = true;
        home.SetPermissions(qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Download |
                            qvrFtpDirPermissions_CreateDir | qvrFtpDirPermissions_Delete |
                            qvrFtpDirPermissions_Rename);
        CDirectory drop{drop_, "drop"};
        drop.SetPermissions(qvrFtpDirPermissions_Upload);
        scanner.directories = {home, drop};
        server_.Users().AddUser(scanner);
        CUser anonymous{kAnonymousAccount, "", {}};
        CDirectory scans{home_ / "Scans", "/"};
        scans.isHome = true;
        scans.SetPermissions(qvrFtpDirPermissions_Download);
        anonymous.directories = {scans};
        server_.Users().AddUser(anonymous);
        server_.SetSessionEndHandler([this](SessionEnd end) {
            std::lock_guard lock(endsLock_);
            ends_.push_back(std::move(end));
        });

        int err = 0;
        listener_ = ListenTcp("127.0.0.1", 0, 16, err);
        FUZZ_CHECK(listener_.Valid(), "the client listener");
        port_ = LocalPort(listener_.Get());
    }

    // What one session leaves: the code of each reply, and each file and folder of the accounts' folders with
    // its content.
    struct Outcome {
        std::vector<std::string> codes;
        std::vector<std::string> files;
        bool operator==(const Outcome&) const = default;
    };

    Outcome Session(std::string_view input) {
        // Beside the harness's folder there may be those of other processes (libFuzzer's merge runs the
        // inputs in a process of its own after making a harness of its own).
        const std::vector<std::string> above = Names(temp_.path().parent_path());
        Fd client = Connect(port_);
        FUZZ_CHECK(client.Valid(), "connect to the own listener");
        Fd accepted = AcceptFrom(client.Get());
        CConnectThread thread(server_, std::move(accepted));
        thread.Start();
        const std::string replies = Converse(client.Get(), input);
        thread.Join();
        CheckReplies(replies);
        FUZZ_CHECK(server_.GetClientCount() == 0, "the session was not counted out");
        CheckFolders(above);
        Outcome outcome{Codes(replies), Files()};
        ResetFolders();
        return outcome;
    }

    // The input as the server must take it, each line longer than the limit (an unended last one too) an
    // unknown command in its place; empty when there is none.
    static std::string WithinLineLimit(std::string_view input) {
        std::string within;
        bool changed = false;
        for (size_t start = 0; start < input.size();) {
            const size_t lineEnd = input.find("\r\n", start);
            const size_t end = lineEnd == std::string_view::npos ? input.size() : lineEnd;
            if (end - start > kMaxLine) {
                within += "XLONG\r\n";
                changed = true;
            } else {
                within += input.substr(start, end - start);
                if (lineEnd != std::string_view::npos)
                    within += "\r\n";
            }
            start = lineEnd == std::string_view::npos ? input.size() : lineEnd + 2;
        }
        return changed ? within : std::string();
    }

private:
    static ServerSettings Settings() {
        ServerSettings s;
        s.listenAddress = "127.0.0.1";
        s.port = 0;
        s.loginFailureDelayMs = 0;
        s.idleTimeoutSeconds = 60;
        return s;
    }

    // A connection to the port on loopback; invalid when it is refused. It ends with a reset, so that no
    // side waits out its address pair and thousands of sessions a minute find free ports.
    static Fd Connect(int port) {
        Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const linger reset{1, 0};
        setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        // Each line goes out at once, not held back for the acknowledgement of the one before.
        const int one = 1;
        setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
            !(errno == EINTR && Connected(fd.Get())))
            fd.Reset();
        return fd;
    }

    // Whether a connection that a signal interrupted (libFuzzer's timeout alarm, while a SYN waits to be sent
    // again) has been made: it goes on in the background.
    static bool Connected(int fd) {
        pollfd ready{fd, POLLOUT, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    // The server's end of the client's connection; a data connection that a PORT command sent to the
    // listener is closed.
    Fd AcceptFrom(int client) const {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
        for (;;) {
            sockaddr_in peer{};
            length = sizeof peer;
            Fd fd(accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
            FUZZ_CHECK(fd.Valid(), "accept the client");
            if (peer.sin_port == own.sin_port)
                return fd;
        }
    }

    // Plays the client: sends the input on the control connection a line at a time, each after the reply to
    // the line before (or after kReplyWait), opens each passive data connection the server offers and sends
    // it a short file, and reads every reply; ends when the server has closed the control connection.
    static std::string Converse(int control, std::string_view input) {
        struct Data {
            Fd fd;
            size_t sent = 0;
        };
        std::vector<Data> data;
        std::string replies;
        size_t replyLines = 0;
        size_t scanned = 0;
        size_t sent = 0;
        size_t repliesBefore = 0;
        auto waitUntil = std::chrono::steady_clock::now() + kReplyWait;
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + kSessionLimit;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            FUZZ_CHECK(now < deadline, "the session did not end");
            // The greeting answers the connection; any reply after a line answers that line.
            const bool answered = replyLines > repliesBefore || now >= waitUntil;
            const bool sending = !closed && sent < input.size() && answered;
            if (!closed && sent == input.size()) {
                shutdown(control, SHUT_WR);
                closed = true;
            }
            std::vector<pollfd> fds{{control, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0}};
            for (const Data& d : data)
                fds.push_back({d.fd.Get(),
                               static_cast<short>(POLLIN | (d.sent < kUploadData.size() ? POLLOUT : 0)), 0});
            if (poll(fds.data(), fds.size(), answered ? 1000 : 1) <= 0)
                continue;
            if (fds[0].revents & POLLOUT) {
                const size_t lineEnd = input.find("\r\n", sent);
                const size_t end = lineEnd == std::string_view::npos ? input.size() : lineEnd + 2;
                const ssize_t n = send(control, input.data() + sent, end - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EPIPE)
                    sent = input.size();
                if (n > 0 && (sent += static_cast<size_t>(n)) == end && lineEnd != std::string_view::npos &&
                    !IsEmptyLine(input, end)) {
                    repliesBefore = replyLines;
                    waitUntil = std::chrono::steady_clock::now() + kReplyWait;
                }
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = recv(control, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return replies;
                replies.append(buffer, static_cast<size_t>(n));
                for (size_t end; (end = replies.find("\r\n", scanned)) != std::string::npos;
                     scanned = end + 2) {
                    ++replyLines;
                    // A later PASV may have closed the port already.
                    if (int port = PassivePort(std::string_view(replies).substr(scanned, end - scanned));
                        port > 0)
                        if (Fd fd = Connect(port); fd.Valid())
                            data.push_back({std::move(fd)});
                }
            }
            for (size_t i = 0; i < data.size(); ++i) {
                Data& d = data[i];
                const short events = fds.size() > i + 1 ? fds[i + 1].revents : 0;
                if (events & POLLOUT) {
                    const ssize_t n = send(d.fd.Get(), kUploadData.data() + d.sent,
                                           kUploadData.size() - d.sent, MSG_NOSIGNAL);
                    d.sent = n > 0 ? d.sent + static_cast<size_t>(n) : kUploadData.size();
                    if (d.sent == kUploadData.size())
                        shutdown(d.fd.Get(), SHUT_WR);
                }
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[4096];
                    if (recv(d.fd.Get(), buffer, sizeof buffer, 0) <= 0 && d.sent == kUploadData.size())
                        d.fd.Reset();
                }
            }
            std::erase_if(data, [](const Data& d) { return !d.fd.Valid(); });
        }
    }

    // Whether the line that ends at end (with its CR LF) is empty: the server drops it without a reply.
    static bool IsEmptyLine(std::string_view input, size_t end) {
        return end == 2 || (end >= 4 && input.substr(end - 4, 2) == "\r\n");
    }

    // The port of a "227 Entering Passive Mode (127,0,0,1,p1,p2)." reply; 0 for any other line.
    static int PassivePort(std::string_view line) {
        int h1, h2, h3, h4, p1, p2;
        const std::string text(line);
        if (text.compare(0, 4, "227 ") != 0 || text.find('(') == std::string::npos ||
            std::sscanf(text.c_str() + text.find('('), "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) !=
                6)
            return 0;
        FUZZ_CHECK(h1 == 127 && h2 == 0 && h3 == 0 && h4 == 1, "the passive address is not the client's");
        return p1 * 256 + p2;
    }

    static std::vector<std::string> Codes(const std::string& replies) {
        std::vector<std::string> codes;
        for (size_t start = 0, end; (end = replies.find("\r\n", start)) != std::string::npos; start = end + 2)
            codes.push_back(replies.substr(start, 3));
        return codes;
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const fs::path& folder : {home_, drop_})
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                files.push_back(
                    entry.path().string() + "\n" +
                    (entry.is_regular_file() && !entry.is_symlink() ? ReadWhole(entry.path()) : ""));
        std::sort(files.begin(), files.end());
        return files;
    }

    static void CheckReplies(const std::string& replies) {
        FUZZ_CHECK(replies.compare(0, 4, "220 ") == 0, "no greeting");
        FUZZ_CHECK(replies.size() >= 2 && replies.compare(replies.size() - 2, 2, "\r\n") == 0,
                   "the last reply has no line end");
        for (size_t start = 0, end; (end = replies.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            const std::string_view line = std::string_view(replies).substr(start, end - start);
            FUZZ_CHECK(line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && std::isdigit(line[1]) &&
                           std::isdigit(line[2]) && line[3] == ' ',
                       "a reply line without a reply code: " + std::string(line));
            FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos,
                       "a reply holds a line break: " + std::string(line));
        }
    }

    void CheckFolders(const std::vector<std::string>& above) {
        const std::vector<std::string> top{"drop", "home", "outside"};
        FUZZ_CHECK(Names(temp_.path()) == top, "a file beside the accounts' folders");
        FUZZ_CHECK(Names(temp_.path().parent_path()) == above, "a file above the accounts' folders");
        FUZZ_CHECK(Names(outside_) == std::vector<std::string>{"secret.txt"}, "a file in the outside folder");
        FUZZ_CHECK(ReadWhole(outside_ / "secret.txt") == kSecret, "the outside file changed");
        for (const fs::path& folder : {home_, drop_})
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                FUZZ_CHECK(!entry.is_symlink() || entry.path() == home_ / "link",
                           "a link in the accounts' folders: " + entry.path().string());
        std::vector<SessionEnd> ends;
        {
            std::lock_guard lock(endsLock_);
            ends.swap(ends_);
        }
        for (const SessionEnd& end : ends)
            for (const std::string& upload : end.uploads)
                FUZZ_CHECK((Inside(upload, home_) || Inside(upload, drop_)) && !fs::is_symlink(upload),
                           "an upload outside the accounts' folders: " + upload);
    }

    void ResetFolders() {
        for (const fs::path& folder : {home_, drop_}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        fs::create_directory(home_ / "Scans");
        WriteWhole(home_ / "a.pdf", "a");
        WriteWhole(home_ / "Scans" / "old.pdf", "old");
        fs::create_directory_symlink(outside_, home_ / "link");
    }

    tessaly::os::PrivateTempFolder temp_;
    fs::path home_, drop_, outside_;
    CFTPLogger log_;
    CQuarrine server_;
    Fd listener_;
    int port_ = 0;
    std::mutex endsLock_;
    std::vector<SessionEnd> ends_;
};

Harness* harness = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string why;
    if (!tessaly::fuzz::enterPrivateNetwork(why))
        tessaly::fuzz::cannotRunHere(why);
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Harness::Outcome outcome = harness->Session(input);
    // Whether a data connection opens, and when it ends, depends on timing as much as on the input: the
    // sessions are compared only without one.
    std::string upper(input);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const bool opensData = upper.find("PORT") != upper.npos || upper.find("PASV") != upper.npos;
    if (const std::string within = Harness::WithinLineLimit(input); !within.empty() && !opensData)
        FUZZ_CHECK(harness->Session(within) == outcome, "a command line over the limit was taken");
    return 0;
}
