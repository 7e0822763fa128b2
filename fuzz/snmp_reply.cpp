// Fuzz target: an SNMP reply, any bytes as the datagram an agent answers with. It goes to address discovery's
// test for the reply to its request, and over loopback to a session of the SNMP library that waits for the
// reply to a GetRequest of its own. In the datagram, the INTEGER 02 04 00 00 5E ED stands for the request id:
// discovery waits for 0x5EED, and the target writes the session's request id in its place. Discovery accepts
// a reply to one id only; the session announces and hands on only replies to requests it sent, one each, and
// every one of them is read.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ber.h"
#include "net/snmp.h"
#include "support/target.h"

namespace {

using tessaly::net::snmp::isResponseTo;

constexpr const char* kCommunity = "morvix";
constexpr std::int32_t kPlaceholderId = 0x5EED;
constexpr std::uint8_t kPlaceholder[] = {0x02, 0x04, 0x00, 0x00, 0x5E, 0xED};
constexpr std::uint32_t kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
constexpr std::uint32_t kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
constexpr auto kWait = std::chrono::seconds(5);
// Requests remembered as sent: far more than time out in one second.
constexpr std::size_t kRemembered = 20000;
// The largest payload of one UDP datagram over IPv4.
constexpr std::size_t kMaxDatagram = 65507;

// A session of the library to an agent socket of the target's own, on loopback.
class Harness {
public:
    Harness() {
        FUZZ_CHECK(SnmpInitialize() != 0, "SnmpInitialize");
        agent_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(agent_ >= 0 && bind(agent_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(agent_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                   "the agent socket");
        const auto notify = [this](std::uint16_t, std::uint32_t id) {
            std::lock_guard lock(mutex_);
            announced_.insert(id);
            changed_.notify_all();
        };
        FUZZ_CHECK(SnmpOpenSession(&session_, address, kCommunity, "quandel", notify, 1000) != 0,
                   "SnmpOpenSession");
    }

    // Sends the reply to a request of the session, then (so that the session has surely read the reply) a
    // plain reply to a second request; then takes every reply the session holds.
    void Answer(std::vector<std::uint8_t> reply) {
        const std::uint32_t asked = Request(kSysName);
        sockaddr_in from{};
        Receive(from);
        const auto at =
            std::search(reply.begin(), reply.end(), std::begin(kPlaceholder), std::end(kPlaceholder));
        if (at != reply.end())
            for (int i = 0; i < 4; ++i)
                at[2 + i] = static_cast<std::uint8_t>(asked >> (24 - 8 * i));
        SendTo(from, reply);

        const std::uint32_t sync = Request(kSysDescr);
        std::vector<std::uint8_t> request = Receive(from);
        // The request, answered with its own null value: GetRequest (A0), after the community, becomes
        // GetResponse (A2).
        const std::string_view community(kCommunity);
        const auto found = std::search(request.begin(), request.end(), community.begin(), community.end());
        const auto pdu = found == request.end() ? request.end() : found + static_cast<long>(community.size());
        FUZZ_CHECK(pdu < request.end() && *pdu == 0xA0, "no GetRequest in the session's datagram");
        *pdu = 0xA2;
        SendTo(from, request);
        {
            std::unique_lock lock(mutex_);
            FUZZ_CHECK(changed_.wait_for(lock, kWait, [&] { return announced_.contains(sync); }),
                       "the session stopped answering");
            for (std::uint32_t id : announced_) {
                FUZZ_CHECK(WasAsked(id), "a reply announced for a request that was not sent");
                taken_.insert(id);
            }
            announced_.clear();
        }
        Take();
    }

private:
    std::uint32_t Request(const std::uint32_t (&oid)[9]) {
        const SnmpOIDPtr name(SnmpMakeOID(oid, 9));
        const SnmpVarBindListPtr list(SnmpMakeVarBindWithNull(name.get(), 0));
        std::uint32_t id = 0;
        FUZZ_CHECK(list && SnmpSendRequest(session_, SNMP_PDU_GET, list.get(), &id, 0) != 0,
                   "send a request");
        asked_.insert(id);
        // The ids count up; the oldest requests have long timed out.
        while (asked_.size() > kRemembered)
            asked_.erase(asked_.begin());
        return id;
    }

    std::vector<std::uint8_t> Receive(sockaddr_in& from) const {
        pollfd readable{agent_, POLLIN, 0};
        FUZZ_CHECK(poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) == 1,
                   "no request reached the agent");
        std::vector<std::uint8_t> datagram(kMaxDatagram);
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(agent_, datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        FUZZ_CHECK(n > 0, "read the request");
        datagram.resize(static_cast<std::size_t>(n));
        return datagram;
    }

    void SendTo(const sockaddr_in& to, const std::vector<std::uint8_t>& datagram) const {
        FUZZ_CHECK(sendto(agent_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                          sizeof to) == static_cast<ssize_t>(datagram.size()),
                   "send the reply");
    }

    // Whether the session sent a request with the id (in this or an earlier input: a reply to an earlier
    // request is taken until the request times out); an answered request is forgotten.
    bool WasAsked(std::uint32_t id) { return asked_.erase(id) > 0; }

    void Take() {
        for (;;) {
            SnmpVarBindList* taken = nullptr;
            int status = 0, index = 0;
            std::uint32_t id = 0;
            if (SnmpGetResponse(session_, &taken, &status, &index, &id) == 0) {
                FUZZ_CHECK(SnmpGetLastError() == SNMP_LIB_NO_DATA, "SnmpGetResponse failed");
                return;
            }
            const SnmpVarBindListPtr list(taken);
            FUZZ_CHECK(taken_.erase(id) > 0, "a reply taken for a request that was not announced");
            // Values of other types, and addresses that are not four bytes long, have no print.
            std::string text;
            SnmpSPrintVarBindValue(list.get(), text);
            for (const SnmpVarBind& binding : list->bindings) {
                const SnmpOIDPtr name(
                    SnmpMakeOID(binding.oid.ids.data(), static_cast<unsigned>(binding.oid.ids.size())));
                FUZZ_CHECK(binding.oid.ids.empty() || (name && SnmpCmpOID(name.get(), name.get()) == 0),
                           "the binding's OID");
                FUZZ_CHECK(
                    SnmpSPrintOctetString(binding.value.bytes.data(), binding.value.bytes.size(), text) == 0,
                    "the octets do not print");
            }
        }
    }

    int agent_ = -1;
    std::uint16_t session_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::uint32_t> announced_;
    // Requests sent and not answered, replies announced and not taken.
    std::set<std::uint32_t> asked_;
    std::set<std::uint32_t> taken_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (isResponseTo(data, size, kCommunity, kPlaceholderId))
        FUZZ_CHECK(!isResponseTo(data, size, kCommunity, kPlaceholderId + 1), "a reply to two request ids");
    if (size > kMaxDatagram)
        return 0;
    static Harness harness;
    harness.Answer(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
