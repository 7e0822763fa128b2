/*
 * Runs SNMP sessions and agent discovery end to end, against test agents on loopback addresses and
 * a broadcast responder in a network namespace. The Snmp fixture shares one agent and one library
 * initialization among its tests. Each session announces reply ids to a Replies object, and get()
 * waits there for its own id before it fetches the reply. The discovery tests start their own
 * peers; DiscoverIPs takes no options, so setDiscoveryOptions has to come before it.
 */
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "com/taskmem.h"
#include "net/snmp.h"
#include "net/snmp_discovery.h"
#include "testsupport/netns.h"
#include "testsupport/peers.h"

namespace {

namespace peers = tessaly::net::testing;
using tessaly::net::snmp::DiscoveryOptions;

// TMPDIR comes first, then /tmp. An existing folder is no error, so every caller can ask for it
// again.
std::filesystem::path scratch() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / "net-snmp";
    std::filesystem::create_directories(dir);
    return dir;
}

sockaddr_in agentAddress(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Collects the reply announcements of one session.
class Replies {
public:
    // The callback keeps a pointer to this object, which therefore has to outlive the session it
    // is given to. The mutex lets the call come from another thread than the one that waits.
    SnmpReplyNotify notify() {
        return [this](std::uint16_t, std::uint32_t id) {
            std::lock_guard lock(mutex_);
            arrived_.insert(id);
            changed_.notify_all();
        };
    }
    bool waitFor(std::uint32_t id, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The set is looked at before the first wait, so a reply that came between sending and
        // this call is not missed.
        return changed_.wait_for(lock, timeout, [&] { return arrived_.contains(id); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::uint32_t> arrived_;
};

struct Answer {
    bool replied = false;
    // Starts at -1 so that an answer that never came cannot pass for noError, which is 0.
    int errorStatus = -1;
    int errorIndex = -1;
    SnmpValue value;
    std::string text;
};

// One GetRequest the way the SNMP session of the validators makes it.
Answer get(std::uint16_t session, Replies& replies, std::vector<std::uint32_t> ids,
           std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    // Sends one request, waits for the announcement of that id and only then fetches the reply.
    // When the wait runs out, nothing is fetched and replied stays false.
    Answer answer;
    const SnmpOIDPtr oid(SnmpMakeOID(ids.data(), static_cast<unsigned>(ids.size())));
    // Made only to lend its type and value to the list below, so that the request is built through
    // SnmpMakeVarBindWithValue. A GetRequest carries null values.
    const SnmpVarBindListPtr null(SnmpMakeVarBindWithNull(oid.get(), 0));
    const SnmpVarBindListPtr list(SnmpMakeVarBindWithValue(oid.get(), 0, null->bindings.front().value.type,
                                                           null->bindings.front().value));
    std::uint32_t requestId = 0;
    EXPECT_EQ(SnmpSendRequest(session, SNMP_PDU_GET, list.get(), &requestId, 0), 1);
    if (replies.waitFor(requestId, wait)) {
        SnmpVarBindList* taken = nullptr;
        std::uint32_t replyId = 0;
        answer.replied =
            SnmpGetResponse(session, &taken, &answer.errorStatus, &answer.errorIndex, &replyId) == 1;
        // Takes over the fetched list and frees it at the end of the block, also when a check
        // fails.
        const SnmpVarBindListPtr reply(taken);
        EXPECT_EQ(replyId, requestId);
        if (answer.replied) {
            EXPECT_EQ(SnmpCmpOID(&reply->bindings.front().oid, oid.get()), 0);
            // Copied out, because the list goes away with this block while the answer is returned.
            answer.value = reply->bindings.front().value;
            SnmpSPrintVarBindValue(reply.get(), answer.text);
        }
    }
    return answer;
}

class Snmp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Chosen before the agent starts, since the agent is told its port and open() later sends
        // to the same one.
        port_ = peers::freeUdpPort();
        agent_ = std::make_unique<peers::SnmpAgent>(scratch(), "127.0.0.1", port_);
        ASSERT_NE(SnmpInitialize(), 0);
    }
    static void TearDownTestSuite() {
        // The reverse of the setup: the library is shut down while the agent still runs.
        SnmpCleanup();
        agent_.reset();
    }
    std::uint16_t open(const char* community, Replies& replies, unsigned timeoutMs = 3000) {
        std::uint16_t session = 0;
        // An EXPECT, because ASSERT macros cannot stand in a function that returns a value. After
        // a failed open the caller gets whatever the call left in session.
        EXPECT_EQ(SnmpOpenSession(&session, agentAddress("127.0.0.1", port_), community, nullptr,
                                  replies.notify(), timeoutMs),
                  1);
        return session;
    }
    static int port_;
    static std::unique_ptr<peers::SnmpAgent> agent_;
};
int Snmp::port_ = 0;
std::unique_ptr<peers::SnmpAgent> Snmp::agent_;

TEST_F(Snmp, CopierValues) {
    Replies replies;
    const std::uint16_t session = open("morvix", replies);
    struct Case {
        std::vector<std::uint32_t> oid;
        const char* text;
    };
    const Case cases[] = {
        {{1, 3, 6, 1, 2, 1, 1, 1, 0}, "Model A copier"},
        {{1, 3, 6, 1, 2, 1, 1, 5, 0}, "copier1"},
        {{1, 3, 6, 1, 2, 1, 1, 6, 0}, "2nd floor"},
        {{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1}, "SN0001"},
        {{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1}, "Varno printer"},
        {{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 2}, "Halvern"},
    };
    for (const Case& c : cases) {
        const Answer a = get(session, replies, c.oid);
        ASSERT_TRUE(a.replied);
        EXPECT_EQ(a.errorStatus, SNMP_ERROR_NOERROR);
        EXPECT_EQ(a.value.type, SNMP_TYPE_OCTET_STRING);
        EXPECT_EQ(a.text, c.text);
    }
    // The address begins and ends with a zero byte. All six bytes have to be printed, so the last
    // one must not be cut off as a string terminator.
    const Answer mac = get(session, replies, {1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 1});
    ASSERT_TRUE(mac.replied);
    ASSERT_EQ(mac.value.bytes.size(), 6u);
    std::string printed;
    EXPECT_EQ(SnmpSPrintOctetString(mac.value.bytes.data(), mac.value.bytes.size(), printed), 0);
    EXPECT_EQ(printed, "00 1A 2B 3C 4D 00");
    SnmpCloseSession(session);
}

TEST_F(Snmp, MissingObjectIsNoSuchName) {
    Replies replies;
    const std::uint16_t session = open("morvix", replies);
    const Answer a = get(session, replies, {1, 3, 6, 1, 4, 1, 99999, 1, 0});
    ASSERT_TRUE(a.replied);
    EXPECT_EQ(a.errorStatus, SNMP_ERROR_NOSUCHNAME);
    // Error indexes count the bindings from 1, and get() sends a single one.
    EXPECT_EQ(a.errorIndex, 1);
    SnmpCloseSession(session);
}

TEST_F(Snmp, WrongCommunityGetsNoReply) {
    Replies replies;
    const std::uint16_t session = open("guess", replies, 1000);
    // Waits 1500 ms, longer than the session's timeout of 1000 ms, and no reply may be announced
    // in all that time.
    const Answer a = get(session, replies, {1, 3, 6, 1, 2, 1, 1, 5, 0}, std::chrono::milliseconds(1500));
    EXPECT_FALSE(a.replied);
    SnmpVarBindList* list = nullptr;
    int status = 0, index = 0;
    std::uint32_t id = 0;
    // With nothing received the call has to fail with SNMP_LIB_NO_DATA.
    EXPECT_EQ(SnmpGetResponse(session, &list, &status, &index, &id), 0);
    EXPECT_EQ(SnmpGetLastError(), SNMP_LIB_NO_DATA);
    // The session stays usable.
    SnmpCloseSession(session);
}

// Port 161 of an address that is no agent, served by the test's agent through the test agent map.
TEST_F(Snmp, TheTestAgentMapStandsForPort161) {
    setenv("TESSALY_TEST_SNMP_AGENTS", ("127.0.0.9:161=127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    Replies replies;
    std::uint16_t session = 0;
    ASSERT_EQ(
        SnmpOpenSession(&session, agentAddress("127.0.0.9", 161), "morvix", nullptr, replies.notify(), 3000),
        1);
    // Removed before the request is sent: the mapping has to be applied when the session is opened
    // and to stay with it. Later sessions then see no map.
    unsetenv("TESSALY_TEST_SNMP_AGENTS");
    const Answer a = get(session, replies, {1, 3, 6, 1, 2, 1, 1, 5, 0});
    ASSERT_TRUE(a.replied);
    EXPECT_EQ(a.text, "copier1");
    SnmpCloseSession(session);
}

TEST_F(Snmp, BadArgumentsAreRefused) {
    // Starts at a value other than 0, so that the first refused open shows that it resets the
    // number.
    std::uint16_t session = 7;
    Replies replies;
    const auto agent = agentAddress("127.0.0.1", port_);
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* community : {static_cast<const char*>(nullptr), "", "bad\ncommunity"}) {
        EXPECT_EQ(SnmpOpenSession(&session, agent, community, nullptr, replies.notify(), 1000), 0);
        EXPECT_EQ(SnmpGetLastError(), SNMP_LIB_BAD_COMMUNITY);
        EXPECT_EQ(session, 0);
    }
    EXPECT_EQ(SnmpMakeOID(nullptr, 3), nullptr);
    EXPECT_EQ(SnmpGetLastError(), SNMP_LIB_BAD_ARGUMENT);

    const std::uint32_t ids[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    const SnmpOIDPtr oid(SnmpMakeOID(ids, 9));
    const SnmpVarBindListPtr list(SnmpMakeVarBindWithNull(oid.get(), 0));
    std::uint32_t requestId = 0;
    EXPECT_EQ(SnmpSendRequest(4242, SNMP_PDU_GET, list.get(), &requestId, 0), 0);
    EXPECT_EQ(SnmpGetLastError(), SNMP_LIB_BAD_SESSION);
    // this-> is needed because the new variable already hides the method of the same name in its
    // own initializer. The session is a good one, so the next call can be refused only for its PDU
    // type.
    const std::uint16_t open = this->open("morvix", replies);
    EXPECT_EQ(SnmpSendRequest(open, 0xA3, list.get(), &requestId, 0), 0); // SetRequest
    EXPECT_EQ(SnmpGetLastError(), SNMP_LIB_BAD_ARGUMENT);
    SnmpCloseSession(open);
}

TEST(SnmpDiscovery, SeedsFindEveryAgentOnce) {
    // One port for all three agents, since the options hold a single port for every target.
    const int port = peers::freeUdpPort();
    std::vector<std::unique_ptr<peers::SnmpAgent>> agents;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        agents.push_back(std::make_unique<peers::SnmpAgent>(scratch(), address, port));

    DiscoveryOptions options;
    // The range gives .2, .3 and .4, then .3 is named a second time and no agent is started on .9.
    // Three addresses have to come back, not four or five.
    options.targets = {"127.0.0.2-127.0.0.4", "127.0.0.9", "127.0.0.3"};
    options.port = static_cast<std::uint16_t>(port);
    options.wait = std::chrono::milliseconds(1500);
    options.broadcast = false;
    tessaly::net::snmp::setDiscoveryOptions(options);
    unsigned count = 0;
    char** addresses = nullptr;
    ASSERT_EQ(DiscoverIPs(&count, &addresses), 1);
    // The strings are copied first, because the caller owns the result and frees each string and
    // then the array itself.
    std::vector<std::string> found(addresses, addresses + count);
    for (unsigned i = 0; i < count; ++i)
        CoTaskMemFree(addresses[i]);
    CoTaskMemFree(addresses);
    // Agents may answer in any order, so the addresses are sorted before they are compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

    // The same targets with another community: the agents stay silent, and discover returns an
    // empty list instead of throwing.
    options.community = "guess";
    EXPECT_TRUE(tessaly::net::snmp::discover(options).empty());
}

TEST(SnmpDiscovery, DirectedBroadcastOfEachInterface) {
    std::unique_ptr<peers::NetworkNamespace> ns;
    try {
        ns = std::make_unique<peers::NetworkNamespace>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    // A responder on the far end of a veth pair, asked only through the broadcast address 10.215.0.255.
    ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ns->ip({"addr", "add", "10.215.0.1/24", "broadcast", "10.215.0.255", "dev", "v0"});
    // Both ends stay in the one namespace and share a broadcast address. Discovery so asks on two
    // interfaces, and the one responder must still be listed once.
    ns->ip({"addr", "add", "10.215.0.2/24", "broadcast", "10.215.0.255", "dev", "v1"});
    ns->ip({"link", "set", "v0", "up"});
    ns->ip({"link", "set", "v1", "up"});
    const int port = peers::freeUdpPort();
    const auto ready = scratch() / ("responder-" + std::to_string(port));
    tessaly::testing::Subprocess responder({"ip", "netns", "exec", ns->name(), TESSALY_PYTHON,
                                            TESSALY_BROADCAST_RESPONDER, "--port", std::to_string(port),
                                            "--reply-from", "10.215.0.2", "--ready-file", ready.string()});
    // Has to come before the discovery, because a datagram sent while nobody listens on the port
    // is lost.
    peers::waitForFile(ready, std::chrono::seconds(20));

    // No targets are set and broadcast keeps its default, so the responder can be found only
    // through the broadcast.
    DiscoveryOptions options;
    options.port = static_cast<std::uint16_t>(port);
    options.wait = std::chrono::milliseconds(1500);
    const auto found = ns->inside([&] { return tessaly::net::snmp::discover(options); });
    EXPECT_EQ(found, std::vector<std::string>{"10.215.0.2"}); // two broadcasts, one responder
}

TEST(SnmpDiscovery, BadTargetsAreRefused) {
    for (const char* target : {"10.0.0.5", "10.0.0.1-10.0.0.40", "10.0.0.0/24"})
        EXPECT_NO_THROW(tessaly::net::snmp::checkDiscoveryTarget(target)) << target;
    DiscoveryOptions options;
    options.broadcast = false;
    // Each text fails for its own reason: an address of three parts, the same as the end of a
    // range, a prefix above 32, a prefix that spans 16777216 addresses, and a range that runs
    // backwards.
    for (const char* target :
         {"10.0.0", "10.0.0.1-10.0.0", "10.0.0.0/33", "10.0.0.0/8", "10.0.0.9-10.0.0.1"}) {
        options.targets = {target};
        EXPECT_THROW(tessaly::net::snmp::discover(options), std::invalid_argument) << target;
        EXPECT_THROW(tessaly::net::snmp::checkDiscoveryTarget(target), std::invalid_argument) << target;
        // Setting a bad target raises no error here. It shows in DiscoverIPs, which reports it by
        // returning 0 and setting the last error, where discover throws.
        tessaly::net::snmp::setDiscoveryOptions(options);
        unsigned count = 5;
        // Count and pointer start with values other than 0 and null, so that the checks below
        // prove that a failed call clears both. The pointer is never followed here.
        char** addresses = reinterpret_cast<char**>(&count);
        EXPECT_EQ(DiscoverIPs(&count, &addresses), 0);
        EXPECT_EQ(SnmpGetLastError(), SNMP_LIB_BAD_ARGUMENT);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(addresses, nullptr);
    }
}

} // namespace
