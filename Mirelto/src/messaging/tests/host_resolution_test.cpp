// Host-name checks against DNS servers of the test's own over TCP, the system resolver's view, and ping.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/guidtext.h"
#include "dns_replies.h"
#include "messaging/dns_message.h"
#include "messaging/host_resolution.h"
#include "messaging/icmp_ping.h"
#include "net/host_lookup.h"
#include "os/folders.h"
#include "program_beside.h"
#include "testsupport/netns.h"
#include "testsupport/process.h"

namespace {

using namespace messaging_test;
using tessaly::net::testing::NetworkNamespace;
using Clock = std::chrono::steady_clock;

// Runs host-name checks against DNS servers on loopback, then reverse lookup and ping. The first
// tests give ResolveHostName the address of a DnsPeer with a scripted reply, and judge it by the
// returned text, the event-log entries and the elapsed time. The fixture goes one level up to
// ResolveHostByDnsServer, which takes no port, so its server sits on port 53 of a private network
// namespace and each check must run inside that namespace. Tests that need a namespace are skipped
// where none can be made.
constexpr auto shortTimeOut = std::chrono::milliseconds(400);

// The record's name points at offset 12, right after the fixed header, so the pointer fits a
// question of any name; the address is 127.0.0.last.
std::vector<std::uint8_t> addressReply(std::string_view name, std::uint8_t last) {
    DnsWriter w;
    w.header(0, 1, 1).question(name).record(questionName, 1,
                                            [=](DnsWriter& d) { d.u8(127).u8(0).u8(0).u8(last); });
    return w.message();
}

// The event-log entries written while the object lives.
class EventLog {
public:
    // The variable belongs to the whole process, so two logs must not live at once: the first
    // destructor would unset it for the other. file_ is built from folder_ and relies on being
    // declared after it.
    EventLog() : file_(folder_.path() / "events.jsonl") { ::setenv("TESSALY_EVENTLOG", file_.c_str(), 1); }
    ~EventLog() { ::unsetenv("TESSALY_EVENTLOG"); }
    // A log file that was never created reads as no lines, which is what the tests of silent
    // outcomes count on.
    std::vector<std::string> lines() const {
        std::ifstream in(file_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    tessaly::os::PrivateTempFolder folder_;
    std::filesystem::path file_;
};

TEST(ResolveHostName, EachTypeIsAnsweredOverTcpToTheQueryOfTheName) {
    for (const auto& row : AnsweredReplies()) {
        DnsPeer peer({row.message});
        EXPECT_EQ(QVR::ResolveHostName("copier.example.test", peer.address(), shortTimeOut), row.answer)
            << row.what;
        const auto queries = peer.queries();
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0], *QVR::BuildDnsQuery("copier.example.test"));
    }
}

TEST(ResolveHostName, ANameThatCannotBeAskedSendsNothing) {
    DnsPeer peer({addressReply("x", 1)});
    // A label may have at most 63 bytes; with 64 no query can be built, so not even a connection
    // is opened.
    EXPECT_EQ(QVR::ResolveHostName(std::string(64, 'x') + ".test", peer.address(), shortTimeOut),
              std::nullopt);
    EXPECT_EQ(peer.connections(), 0);
}

TEST(ResolveHostName, NoServerGivesNoAnswer) {
    // Port 0 lets the system pick a free port; once its number is read and the socket closed, a
    // connection to it is refused.
    const int closed = messaging_test::ListenOn("127.0.0.1", 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(closed);
    const EventLog log;
    EXPECT_EQ(QVR::ResolveHostName("copier.example.test", address, shortTimeOut), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << "a failed connection is no socket error of the exchange";
}

TEST(ResolveHostName, AHostileReplyEndsInNoAnswerWithinTheTimeOut) {
    // A broken reply is reported under the class of the web-service driver; an exchange that the server
    // leaves hanging ends with the time-out, a socket error (ETIMEDOUT) of the exchange.
    const std::string broken = R"("source":")" + tessaly::com::formatGuid(CLSID_CprMfpif) +
                               R"(","type":1,"category":0,"eventId":1108680738,)";
    const std::string timedOut =
        R"({"source":"XBSDK.CprMfpif.1","type":1,"category":0,"eventId":2,"strings":["110"])";
    std::vector<std::tuple<std::string, DnsPeer::Reply, std::string>> rows;
    for (const auto& row : BrokenReplies())
        rows.emplace_back(row.what, DnsPeer::Reply{row.message}, broken);
    const auto good = addressReply("copier.example.test", 5);
    // The prefix promises 10 bytes more than follow. If the peer then closes, the message is cut
    // short and counts as broken; if it stays open, the wait for the rest runs into the time-out.
    const auto longer = static_cast<std::uint16_t>(good.size() + 10);
    rows.emplace_back("a length prefix longer than what is sent, then closed",
                      DnsPeer::Reply{good, longer, false}, broken);
    rows.emplace_back("a length prefix longer than what is sent, left open",
                      DnsPeer::Reply{good, longer, true}, timedOut);
    rows.emplace_back("no reply at all, left open", DnsPeer::Reply{{}, 0xFFFF, true}, timedOut);
    for (const auto& [what, reply, logged] : rows) {
        DnsPeer peer(reply);
        const EventLog log;
        const auto start = Clock::now();
        EXPECT_EQ(QVR::ResolveHostName("copier.example.test", peer.address(), shortTimeOut), std::nullopt)
            << what;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << what;
        EXPECT_NE(lines[0].find(logged), std::string::npos) << what << ": " << lines[0];
        if (logged == broken) {
            EXPECT_NE(lines[0].find("(0x8215202f)"), std::string::npos) << what << ": " << lines[0];
        }
    }
}

TEST(ResolveHostName, TheTimeOutIsTheWinsockKeyOfTheProgramsCasperonConfig) {
    // A server that announces more than it sends and stays: only the time-out ends the exchange, here
    // after 300 ms rather than the 5000 of the key's default.
    const auto good = addressReply("copier.example.test", 5);
    DnsPeer peer({good, static_cast<std::uint16_t>(good.size() + 1), true});
    const QVR::testing::ProgramBeside probe("mirelto_dns_probe");
    probe.write("casperon.config",
                "<config><protocols><winsock><timeout>300</timeout></winsock></protocols></config>");
    const auto log = probe.folder() / "events.jsonl";
    const auto start = Clock::now();
    // The probe runs as a process of its own with the config in its own folder, so the log path
    // goes in its environment and the port as text in host byte order.
    const auto result =
        probe.run({std::to_string(ntohs(peer.address().sin_port))}, {"TESSALY_EVENTLOG=" + log.string()});
    // Three seconds is below the default of 5000 ms, so passing means that the 300 was read.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(result.out, "none\n") << result.err;
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find(R"("source":"XBSDK.CprMfpif.1","type":1,"category":0,"eventId":2,"strings":["110"])"),
              std::string::npos)
        << line;
}

TEST(ResolveHostName, AServerThatSaysNoGivesNoAnswerAndNoReport) {
    // Response code 3, and below it code 0 with no records: both are well-formed replies, so
    // unlike a broken one they leave no log entry.
    DnsWriter missing;
    missing.header(3, 1, 0).question("copier.example.test");
    DnsWriter empty;
    empty.header(0, 1, 0).question("copier.example.test");
    for (const auto& reply : {missing.message(), empty.message()}) {
        DnsPeer peer({reply});
        const EventLog log;
        EXPECT_EQ(QVR::ResolveHostName("copier.example.test", peer.address(), shortTimeOut), std::nullopt);
        EXPECT_TRUE(log.lines().empty());
    }
}

std::unique_ptr<NetworkNamespace> makeNamespace() {
    try {
        return std::make_unique<NetworkNamespace>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A DNS server on port 53 of a namespace of the test's own; the checks run inside it.
class DnsServerOnPort53 : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = makeNamespace();
        if (!ns_)
            GTEST_SKIP() << "network namespaces cannot be made here";
    }
    void serve(std::vector<std::uint8_t> reply) {
        // A socket stays in the namespace it was created in, so only the listening is done inside;
        // the peer can then serve it from outside.
        const int listening = ns_->inside([] { return messaging_test::ListenOn("127.0.0.1", 53); });
        peer_ = std::make_unique<DnsPeer>(DnsPeer::Reply{std::move(reply)}, listening);
    }
    bool check(const std::string& expected, const std::string& server, const std::string& host) {
        return ns_->inside([&] {
            // A marker that no answer equals: if it comes back, the call left its output alone.
            std::string answer = "untouched";
            const bool matched = QVR::ResolveHostByDnsServer(expected, server, host, answer);
            answer_ = answer;
            return matched;
        });
    }

    // Declared before peer_ so that it is destroyed after it: the server ends before its
    // namespace.
    std::unique_ptr<NetworkNamespace> ns_;
    std::unique_ptr<DnsPeer> peer_;
    std::string answer_;
};

TEST_F(DnsServerOnPort53, TheServersAnswerAndTheSystemResolversViewDecide) {
    serve(addressReply("localhost", 9));
    EXPECT_TRUE(check("127.0.0.1", "127.0.0.1", "localhost"));
    EXPECT_EQ(answer_, "127.0.0.9") << "the server's answer, whatever the system resolver says";
    EXPECT_FALSE(check("127.0.0.9", "127.0.0.1", "localhost")) << "this PC maps localhost elsewhere";
    EXPECT_TRUE(check("127.0.0.1", "localhost", "localhost")) << "a server named by its name";
    EXPECT_EQ(peer_->connections(), 3);
}

TEST_F(DnsServerOnPort53, NothingIsSentForADottedHostOrAnEmptyText) {
    serve(addressReply("localhost", 1));
    const struct {
        const char* server;
        const char* host;
    } rows[] = {{"127.0.0.1", "127.0.0.1"},
                {"127.0.0.1", ""},
                {"", "localhost"},
                {"no-such-server.invalid", "localhost"}};
    for (const auto& row : rows) {
        EXPECT_FALSE(check("127.0.0.1", row.server, row.host)) << row.server << " " << row.host;
        EXPECT_EQ(answer_, "untouched");
    }
    EXPECT_EQ(peer_->connections(), 0);
}

TEST_F(DnsServerOnPort53, AServerThatDoesNotKnowTheNameGivesFalse) {
    DnsWriter missing;
    missing.header(3, 1, 0).question("localhost");
    serve(missing.message());
    EXPECT_FALSE(check("127.0.0.1", "127.0.0.1", "localhost"));
    EXPECT_EQ(peer_->connections(), 1);
}

TEST(ReverseLookup, TheSystemsNameOfAnAddress) {
    EXPECT_EQ(QVR::ReverseLookup("127.0.0.1"),
              tessaly::net::reverseLookup(*tessaly::net::parseIPv4("127.0.0.1")));
    EXPECT_FALSE(QVR::ReverseLookup("127.0.0.1").empty());
    // Text that is not four numbers with dots gives an empty name; the short form is not read as
    // 10.0.0.1.
    EXPECT_EQ(QVR::ReverseLookup("10.0.1"), "");
    EXPECT_EQ(QVR::ReverseLookup("copier"), "");
}

TEST(Ping, LoopbackAnswers) {
    QVR::CIcmpPing ping;
    EXPECT_EQ(ping.PingHost(), S_OK);
    EXPECT_EQ(ping.Ping("127.0.0.1", 2000), S_OK);
}

// Packets sent out of the namespace's veth end v0; -1 when the counters cannot be read.
long sentPackets(const NetworkNamespace& ns) {
    const auto shown = tessaly::testing::runProcess({"ip", "-n", ns.name(), "-s", "-j", "link", "show", "v0"},
                                                    std::chrono::seconds(10));
    std::smatch found;
    if (shown.exitCode != 0 ||
        !std::regex_search(shown.out, found, std::regex(R"re("tx":\{"bytes":\d+,"packets":(\d+))re")))
        return -1;
    return std::stol(found[1].str());
}

TEST(Ping, AnAddressThatCannotAnswerTimesOutAndAnInvalidTextSendsNothing) {
    auto ns = makeNamespace();
    if (!ns)
        GTEST_SKIP() << "network namespaces cannot be made here";
    // 10.0.0.0/24 lies beyond a veth pair whose far end has no address: an echo leaves, nobody answers.
    // Without IPv6 nothing else leaves, so the counter of sent packets shows the echoes alone.
    ns->exec(
        {"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"});
    ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ns->ip({"addr", "add", "10.0.0.100/24", "dev", "v0"});
    ns->ip({"link", "set", "v0", "up"});
    // The far end must be up too, or v0 has no carrier and sends nothing.
    ns->ip({"link", "set", "v1", "up"});
    // The fixed neighbour entry spares the ARP request, which would be counted as a sent packet
    // and, unanswered, would keep the echo from leaving.
    ns->ip({"neigh", "add", "10.0.0.1", "lladdr", "02:00:00:00:00:99", "dev", "v0", "nud", "permanent"});
    // Taken after the links are up, so the differences between the three counts show only what
    // left during each ping.
    const long before = sentPackets(*ns);
    const HRESULT invalid = ns->inside([] { return QVR::CIcmpPing().Ping("10.0.1", 500); });
    EXPECT_EQ(invalid, static_cast<HRESULT>(0x82150734));
    const long afterInvalid = sentPackets(*ns);
    const HRESULT unanswered = ns->inside([] { return QVR::CIcmpPing().Ping("10.0.0.1", 500); });
    EXPECT_EQ(unanswered, static_cast<HRESULT>(0x82150737));
    const long afterEcho = sentPackets(*ns);
    // The skip comes after the two result checks, so those count even without packet counters.
    if (before < 0)
        GTEST_SKIP() << "the namespace's packet counters cannot be read here";
    EXPECT_EQ(afterInvalid, before) << "\"10.0.1\" would be 10.0.0.1 to inet_aton: nothing may leave";
    EXPECT_GT(afterEcho, afterInvalid) << "the echo to 10.0.0.1 left";
}

} // namespace
