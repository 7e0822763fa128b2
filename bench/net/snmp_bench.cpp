// GetRequest round trips to snmpd on loopback: this library, and net-snmp's snmpget (one process per
// request, as a script would run it).
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "net/snmp.h"
#include "testsupport/peers.h"

namespace {

namespace peers = tessaly::net::testing;

// Gives both measures one snmpd, started on a free UDP port at first use and stopped at exit,
// before its folder is removed. The library row keeps one session open and pairs each reply with
// its request by id, through a callback and a condition variable. The snmpget row asks the same
// agent for the same object with a new process each time.
struct Agent {
    Agent() {
        char pattern[] = "/tmp/bench-net-snmp-XXXXXX";
        folder = mkdtemp(pattern);
        port = peers::freeUdpPort();
        agent = std::make_unique<peers::SnmpAgent>(folder, "127.0.0.1", port);
    }
    ~Agent() {
        agent.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    int port = 0;
    std::unique_ptr<peers::SnmpAgent> agent;
};

Agent& agent() {
    static Agent a;
    return a;
}

void LibraryGetRequest(benchmark::State& state) {
    SnmpInitialize();
    std::mutex mutex;
    std::condition_variable arrived;
    std::uint32_t last = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(agent().port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::uint16_t session = 0;
    SnmpOpenSession(
        &session, address, "morvix", nullptr,
        [&](std::uint16_t, std::uint32_t id) {
            // last is shared with the waiting loop, so it is written under the mutex.
            std::lock_guard lock(mutex);
            last = id;
            arrived.notify_all();
        },
        3000);
    // The same object as the dotted text given to snmpget below; the 12 passed next must match the
    // length of this array.
    const std::uint32_t ids[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};
    const SnmpOIDPtr oid(SnmpMakeOID(ids, 12));
    const SnmpVarBindListPtr list(SnmpMakeVarBindWithNull(oid.get(), 0));
    for (auto _ : state) {
        std::uint32_t id = 0;
        SnmpSendRequest(session, SNMP_PDU_GET, list.get(), &id, 0);
        {
            std::unique_lock lock(mutex);
            // The predicate also covers a reply that came before the wait began, and it ignores a
            // wake-up for any other id.
            if (!arrived.wait_for(lock, std::chrono::seconds(3), [&] { return last == id; })) {
                state.SkipWithError("no reply");
                break;
            }
        }
        SnmpVarBindList* taken = nullptr;
        int status = 0, index = 0;
        std::uint32_t replyId = 0;
        SnmpGetResponse(session, &taken, &status, &index, &replyId);
        // Takes ownership of the raw list, so each iteration frees its own reply.
        const SnmpVarBindListPtr reply(taken);
        std::string text;
        // Formatting is timed too, since snmpget also prints the value.
        SnmpSPrintVarBindValue(reply.get(), text);
        benchmark::DoNotOptimize(text);
    }
    // The callback refers to the mutex, the condition variable and last on this stack frame, so
    // the session is closed before they go away.
    SnmpCloseSession(session);
    SnmpCleanup();
}

void Snmpget(benchmark::State& state) {
    const std::string target = "127.0.0.1:" + std::to_string(agent().port);
    for (auto _ : state) {
        auto result = tessaly::testing::runProcess(
            {"snmpget", "-v1", "-c", "morvix", "-On", target, ".1.3.6.1.2.1.43.5.1.1.17.1"});
        if (result.exitCode != 0)
            state.SkipWithError("snmpget failed");
    }
}

BENCHMARK(LibraryGetRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Fixed at 200 processes, while the library row leaves its count to the benchmark library.
BENCHMARK(Snmpget)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

} // namespace

BENCHMARK_MAIN();
