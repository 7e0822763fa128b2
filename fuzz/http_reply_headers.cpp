// Fuzz target: the status line and header lines of an HTTP reply, any bytes as all a server sends back to a
// request of the platform's HTTP client (in a network namespace of the target's own). Once the client has
// a reply, its status text and every header value it gives are one line (no LF), a header value
// has no blanks around it, and every header line of the raw headers is found by its name in either case.
#include <poll.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "net/http_request.h"
#include "net/http_session.h"
#include "os/unique_fd.h"
#include "support/private_network.h"
#include "support/target.h"

namespace {

using tessaly::os::UniqueFd;
namespace http = tessaly::net::http;

UniqueFd listener;
std::uint16_t port = 0;

// Waits at most a few seconds for the socket to be readable; false when it does not become so.
bool Readable(int fd) {
    pollfd wanted{fd, POLLIN, 0};
    return poll(&wanted, 1, 5000) == 1;
}

// Plays the server of one request: reads it up to its blank line, sends the reply, ends its side and waits
// for the client to close the connection.
void Serve(std::string_view reply) {
    if (!Readable(listener.get()))
        return;
    const UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    FUZZ_CHECK(connection, "accept the client");
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && Readable(connection.get())) {
        const ssize_t got = recv(connection.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t put = send(connection.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (put <= 0)
            break;
        sent += static_cast<std::size_t>(put);
    }
    shutdown(connection.get(), SHUT_WR);
    while (Readable(connection.get()) && recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
    }
}

// A carriage return alone ends no line: the client hands it on as the server sent it.
bool IsOneLine(std::string_view text) {
    return text.find('\n') == std::string_view::npos;
}

std::string Cased(std::string_view text, int (*change)(int)) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [&](unsigned char c) { return char(change(c)); });
    return out;
}

void CheckValue(const std::optional<std::string>& value) {
    if (!value)
        return;
    FUZZ_CHECK(IsOneLine(*value), "a header value of more than one line");
    FUZZ_CHECK(value->empty() || (value->front() != ' ' && value->front() != '\t' && value->back() != ' ' &&
                                  value->back() != '\t'),
               "a header value with blanks around it");
}

void CheckReply(const http::Request& request) {
    FUZZ_CHECK(IsOneLine(request.statusText()), "a status text of more than one line");
    const std::string raw = request.rawHeaders();
    std::string_view rest(raw);
    for (bool statusLine = true; !rest.empty(); statusLine = false) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (statusLine || colon == std::string_view::npos || colon == 0)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::optional<std::string> value = request.header(name);
        FUZZ_CHECK(value, "a header line that its name does not find");
        CheckValue(value);
        FUZZ_CHECK(request.header(Cased(name, ::toupper)) == value &&
                       request.header(Cased(name, ::tolower)) == value,
                   "a header that the case of its name changes");
    }
    for (const char* name : {"Content-Type", "Content-Length", "Location", "X-Setting-Status"})
        CheckValue(request.header(name));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string why;
    if (!tessaly::fuzz::enterPrivateNetwork(why))
        tessaly::fuzz::cannotRunHere(why);
    listener = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FUZZ_CHECK(listener, "the listening socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    FUZZ_CHECK(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   listen(listener.get(), 4) == 0 &&
                   getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
               "listen on loopback");
    port = ntohs(address.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    std::thread server(Serve, reply);
    {
        http::Session session;
        session.setTimeouts({std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
        const auto connection = session.connect("127.0.0.1", port);
        const auto request = connection->openRequest("GET", "/status.xml", false);
        request->setRedirectPolicy(http::RedirectPolicy::Never);
        if (request->send() == 0 && request->receiveResponse() == 0) {
            CheckReply(*request);
            std::size_t available = 0;
            for (std::string piece; request->queryDataAvailable(&available) == 0 && available > 0;)
                request->readData(available, &piece);
        }
    }
    server.join();
    return 0;
}
