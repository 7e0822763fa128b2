/*
 * Runs the curl program against a tiny server in the same process, to check that a child process
 * can fetch a reply over loopback. The server answers one connection on its own thread, and the
 * test reads the request line back once that thread has ended. A second test takes a port,
 * releases it and expects curl to report that it cannot connect.
 */
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/process.h"

namespace {

// Serves one HTTP request on a loopback port and remembers its request line.
class OneShotHttpServer {
public:
    // The port in addr stays 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client that connects early waits in the queue
    // instead of being refused.
    OneShotHttpServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 1) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread still blocked in accept, so the join can return even if no
    // client came. The descriptor is closed last, when the thread no longer uses it.
    ~OneShotHttpServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // The join waits for the request to be served and makes requestLine_ readable without a lock.
    // An empty thread then takes its place, because the destructor joins again and joining a
    // finished, already joined thread would throw.
    std::string requestLine() {
        thread_.join();
        thread_ = std::thread([] {});
        return requestLine_;
    }

private:
    void serve() {
        int c = accept(listener_, nullptr, nullptr);
        if (c < 0)
            return;
        std::string request;
        char buf[1024];
        // A request may arrive in several pieces, so reading goes on to the blank line that ends
        // the headers, or until the client closes.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        requestLine_ = request.substr(0, request.find("\r\n"));
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Answer: loopback\r\n"
                                  "Connection: close\r\n\r\nhello";
        ssize_t sent = write(c, reply.data(), reply.size());
        (void)sent;
        close(c);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string requestLine_;
};

} // namespace

TEST(CurlAgainstLoopbackServer, FetchesTheReplyAndItsHeaders) {
    OneShotHttpServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/copier_xml.html?x=1";
    auto r = tessaly::testing::runProcess({"curl", "--silent", "--show-error", "--include", url});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(r.out.find("X-Answer: loopback"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "hello");
    EXPECT_EQ(server.requestLine(), "GET /copier_xml.html?x=1 HTTP/1.1");
}

TEST(CurlAgainstLoopbackServer, ReportsARefusedConnection) {
    int port;
    {
        OneShotHttpServer closed; // take a free port, then let it go
        port = closed.port();
    }
    auto r =
        tessaly::testing::runProcess({"curl", "--silent", "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(r.exitCode, 7); // curl: failed to connect
}
