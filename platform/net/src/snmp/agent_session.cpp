/*
 * Sends SNMP version 1 requests to one agent and collects the replies on a receiver thread. send
 * registers a request with the library and wakes the receiver, which polls the session's socket
 * and an eventfd; the library then calls onPdu, which queues the reply. The receiver next
 * announces each id through notify_, and the owner fetches replies with take. One mutex guards the
 * queues, the stop flag and the receiver's and send's use of the library session.
 */
#include "agent_session.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "net/host_lookup.h"

namespace tessaly::net::snmp {

AgentSession::AgentSession(std::uint16_t handle, const sockaddr_in& agent, const std::string& community,
                           SnmpReplyNotify notify, unsigned timeoutMs)
    : handle_(handle), notify_(std::move(notify)) {
    const std::string peer =
        "udp:" + formatIPv4(agent.sin_addr) + ":" + std::to_string(ntohs(agent.sin_port));

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_1;
    settings.peername = const_cast<char*>(peer.c_str());
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    settings.community_len = community.size();
    // The library counts in microseconds, so 2000 ms becomes 2,000,000.
    settings.timeout = static_cast<long>(timeoutMs) * 1000L;
    // Each request goes out once, so its first time-out is final.
    settings.retries = 0;
    session_ = snmp_sess_open(&settings);
    if (session_ == nullptr)
        throw std::runtime_error("cannot open an SNMP session to " + peer);
    netsnmp_transport* transport = snmp_sess_transport(session_);
    socket_ = transport != nullptr ? transport->sock : -1;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The destructor does not run when a constructor throws, so whatever was opened is closed
    // here.
    if (socket_ < 0 || wake_ < 0) {
        if (wake_ >= 0)
            close(wake_);
        snmp_sess_close(session_);
        throw std::runtime_error("no socket for the SNMP session to " + peer);
    }
    // Started last, because the thread uses session_, socket_ and wake_ at once.
    receiver_ = std::thread([this] { receive(); });
}

// The receiver must have ended before the session and the eventfd it uses are closed. Because of
// the join, the object has to be destroyed on a thread other than the receiver, so not from within
// notify_.
AgentSession::~AgentSession() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    receiver_.join();
    snmp_sess_close(session_);
    close(wake_);
}

// Adds one to the eventfd's counter, which makes it readable. Several wake-ups before the receiver
// looks merge into one.
void AgentSession::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

// Returns the request id, or 0 with errno set: EINVAL when no PDU can be made from the list,
// otherwise the library's error number or EIO.
std::uint32_t AgentSession::send(const SnmpVarBindList& list) {
    netsnmp_pdu* pdu = getRequestFor(list);
    if (pdu == nullptr) {
        errno = EINVAL;
        return 0;
    }
    int requestId = 0;
    {
        std::lock_guard lock(mutex_);
        requestId = snmp_sess_async_send(session_, pdu, &AgentSession::onPdu, this);
    }
    if (requestId == 0) {
        int errorNumber = 0, snmpError = 0;
        char* text = nullptr;
        snmp_sess_error(session_, &errorNumber, &snmpError, &text);
        SNMP_FREE(text);
        // The library takes over the PDU only when the send succeeds; after a failure it still
        // belongs to the caller.
        snmp_free_pdu(pdu);
        errno = errorNumber != 0 ? errorNumber : EIO;
        return 0;
    }
    wake(); // the receiver recomputes its time-out
    return static_cast<std::uint32_t>(requestId);
}

// Hands out replies in order of arrival and returns false without touching the arguments when
// there is none. A reply is queued before its id is announced, so notify_ can call this directly.
bool AgentSession::take(Reply& reply, std::uint32_t& requestId) {
    std::lock_guard lock(mutex_);
    if (replies_.empty())
        return false;
    requestId = replies_.front().first;
    reply = std::move(replies_.front().second);
    replies_.pop_front();
    return true;
}

// Runs inside snmp_sess_read or snmp_sess_timeout, with mutex_ held by the receiver.
int AgentSession::onPdu(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu, void* arg) {
    auto* self = static_cast<AgentSession*>(arg);
    if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr) {
        self->replies_.emplace_back(static_cast<std::uint32_t>(requestId), replyFrom(*pdu));
        self->arrived_.push_back(static_cast<std::uint32_t>(requestId));
    }
    // A request that timed out is dropped: its caller ends its own wait.
    return 1;
}

void AgentSession::receive() {
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            int maxFd = 0, block = 1;
            timeval tv{};
            netsnmp_large_fd_set fds;
            netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
            snmp_sess_select_info2(session_, &maxFd, &fds, &tv, &block);
            netsnmp_large_fd_set_cleanup(&fds);
            // Rounded up to whole milliseconds: 1500 microseconds become 2 ms. Rounding down would
            // turn the last fraction into 0 and make the loop spin until the request expires. With
            // no request outstanding the value stays -1 and poll waits for a reply or a wake-up.
            if (!block)
                timeoutMs = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
        }
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // One read resets the counter to zero however many wake-ups it holds; left unread, the
            // eventfd would make every later poll return at once.
            [[maybe_unused]] const ssize_t drained = read(wake_, &count, sizeof count);
        }
        std::vector<std::uint32_t> arrived;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            if (fds[0].revents & POLLIN) {
                netsnmp_large_fd_set readable;
                netsnmp_large_fd_set_init(&readable, FD_SETSIZE);
                netsnmp_large_fd_setfd(socket_, &readable);
                snmp_sess_read2(session_, &readable);
                netsnmp_large_fd_set_cleanup(&readable);
            }
            // Called in every round, since the library itself works out which requests have
            // expired.
            snmp_sess_timeout(session_);
            arrived.swap(arrived_);
        }
        // Runs on the ids swapped out above, with mutex_ released, so the callback can call send
        // or take without a deadlock.
        if (notify_)
            for (std::uint32_t id : arrived)
                notify_(handle_, id);
    }
}

} // namespace tessaly::net::snmp
