/*
 * Asks a given DNS server about a host name over TCP and returns the answer as text.
 * ResolveHostName builds the query, exchange connects, sends it behind a two-byte length and reads
 * a reply framed the same way, and ParseDnsReply turns that into text. Inside, failures travel as
 * exceptions; ResolveHostName logs or reports them and returns nullopt, so callers cannot tell the
 * causes apart.
 */
#include <cerrno>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "XBSDKLib.h"
#include "errors/report.h"
#include "framework/casperon_config.h"
#include "messaging/dns_message.h"
#include "messaging/host_resolution.h"
#include "os/event_log.h"
#include "os/unique_fd.h"

namespace QVR {
namespace {

using Clock = std::chrono::steady_clock;

// A failed send or receive, with the system's socket error number.
struct SocketError {
    int number;
};

void logSocketError(int number) {
    constexpr DWORD socketErrorEvent = 2;
    tessaly::os::reportEvent("XBSDK.CprMfpif.1", EVENTLOG_ERROR_TYPE, 0, socketErrorEvent,
                             {std::to_string(number)});
}

// One exchange on a connected socket, all of it within one deadline.
class Exchange {
public:
    Exchange(int socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

    void send(const std::vector<std::uint8_t>& bytes) const {
        for (std::size_t done = 0; done < bytes.size();) {
            // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL
            // turns a closed connection into an error number instead of a SIGPIPE that would end
            // the process.
            const ssize_t sent = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            // Only an interrupted call is repeated. A send that runs into the socket's time limit
            // fails with EAGAIN and ends the exchange.
            if (sent < 0 && errno != EINTR)
                throw SocketError{errno};
            done += sent > 0 ? static_cast<std::size_t>(sent) : 0;
        }
    }

    void receive(std::uint8_t* data, std::size_t size) const {
        for (std::size_t done = 0; done < size;) {
            // Recomputed on each round, so a server that trickles single bytes cannot stretch the
            // wait. Rounding up keeps a remainder of 0.4 ms at 1 instead of a premature 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0)
                throw SocketError{ETIMEDOUT};
            pollfd ready{socket_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno != EINTR)
                throw SocketError{errno};
            // After a timeout or a signal the loop returns to the deadline check, which decides
            // whether to throw ETIMEDOUT.
            if (polled <= 0)
                continue;
            const ssize_t received = ::recv(socket_, data + done, size - done, 0);
            // Zero bytes mean that the server closed the connection, which counts as a malformed
            // reply, not as a socket error.
            if (received == 0)
                throw DnsReplyError("the reply ends before its announced length");
            if (received < 0 && errno != EINTR && errno != EAGAIN)
                throw SocketError{errno};
            done += received > 0 ? static_cast<std::size_t>(received) : 0;
        }
    }

private:
    int socket_;
    Clock::time_point deadline_;
};

std::optional<std::string> exchange(const std::vector<std::uint8_t>& query, const sockaddr_in& server,
                                    std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    const tessaly::os::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return std::nullopt;
    timeval limit{};
    // Splits the milliseconds: 1500 gives 1 second and 500000 microseconds.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return std::nullopt;

    const Exchange exchange(socket.get(), deadline);
    // DNS over TCP puts the length first, high byte first: 300 bytes give 0x01 0x2C.
    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(query.size() >> 8),
                                     static_cast<std::uint8_t>(query.size() & 0xFF)};
    framed.insert(framed.end(), query.begin(), query.end());
    exchange.send(framed);
    std::uint8_t prefix[2];
    exchange.receive(prefix, sizeof prefix);
    // A length of zero gives an empty reply, which the parser rejects at its first read.
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
    exchange.receive(reply.data(), reply.size());
    return ParseDnsReply(reply);
}

} // namespace

std::optional<std::string> ResolveHostName(const std::string& hostName, const sockaddr_in& server) {
    return ResolveHostName(hostName, server,
                           std::chrono::milliseconds(ReadCasperonTimeOut(CasperonTimeOut::Winsock)));
}

std::optional<std::string> ResolveHostName(const std::string& hostName, const sockaddr_in& server,
                                           std::chrono::milliseconds timeout) {
    const auto query = BuildDnsQuery(hostName);
    if (!query)
        return std::nullopt;
    try {
        // SocketError has no base class, so it needs its own handler; the one for std::exception
        // would let it through.
        return exchange(*query, server, timeout);
    } catch (const SocketError& e) {
        logSocketError(e.number);
    } catch (const DnsReplyError&) {
        ReportError(TLB_QVR_E_ARRAY_BOUNDS_EXCEEDED, CLSID_CprMfpif, IID_IVarnoXBCopier);
    } catch (const std::exception&) {
        ReportError(TLB_QVR_E_UNEXPECTED, CLSID_CprMfpif, IID_IVarnoXBCopier);
    }
    return std::nullopt;
}

} // namespace QVR
