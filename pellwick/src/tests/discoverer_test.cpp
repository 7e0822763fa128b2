// The discoverer over snmpd agents on a network of the test's own (one namespace per copier on one bridge),
// run from inside its hub and finding them through a seed prefix (snmpd answers no broadcast request):
// progress, found copiers and the synchronous arrays in order, no candidate, one discovery at a time,
// cancellations, an STA caller's callback, the configured seeds, and two processes taking turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "com/category.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/cookie.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "net/snmp_discovery.h"
#include "support/discovery_events.h"
#include "support/pellwick_fixture.h"
#include "testsupport/copier_network.h"
#include "testsupport/process.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace {

namespace peers = tessaly::net::testing;
using namespace pellwick::testing;
using tessaly::net::testing::CopierNetwork;

constexpr std::size_t kCopiers = 5;
constexpr std::size_t kNotACopier = 1; // the second answers SNMP but lists no "Halvern"
constexpr const char* kSeeds = "<snmp><seeds>10.216.0.0/24</seeds></snmp>";
// A test validator ahead of the legacy one; it declines every address and logs each it is asked.
constexpr CLSID kLogging{0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}};

// Names the agents copier1 to copier5 and replaces the second one's device list with a printer and
// a scanner, so it answers SNMP and is a candidate but fails validation.
std::vector<peers::AgentValues> Copiers() {
    std::vector<peers::AgentValues> copiers(kCopiers);
    for (std::size_t i = 0; i < kCopiers; ++i)
        copiers[i].sysName = peers::text("copier" + std::to_string(i + 1));
    copiers[kNotACopier].hrDevices = {peers::text("Varno printer"), peers::text("Scanner")};
    return copiers;
}

std::vector<std::string> ValidatedOrder() {
    std::ifstream in(Scratch("discoverer") / "validators.log");
    std::vector<std::string> order;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("A Validate "))
            order.push_back(line.substr(line.rfind(' ') + 1));
    return order;
}

// Frees what Discover handed out, from the inside out: the contents of each record before the
// block that holds it, and the elements before the two arrays, since the arrays are needed to
// reach them.
void FreeDiscovered(ULONG count, char** addresses, DiscoveryResult* results) {
    for (ULONG i = 0; i < count; ++i) {
        CoTaskMemFree(addresses[i]);
        QVR::FreeValidationRecord(results[i].record);
        CoTaskMemFree(results[i].record);
    }
    CoTaskMemFree(addresses);
    CoTaskMemFree(results);
}

class Discoverer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TESSALY_EVENTLOG", (Scratch("discoverer") / "events.jsonl").c_str(), 1);
        setenv("ISMEREL_TEST_LOG", (Scratch("discoverer") / "validators.log").c_str(), 1);
        try {
            network_ = new CopierNetwork(Scratch("discoverer"), Copiers());
        } catch (const std::exception& e) {
            // A failure to build the network is kept as text, and SetUp skips each test with it.
            // network_ then stays null, which the delete in TearDownTestSuite accepts.
            skipped_ = e.what();
            return;
        }
        // The test validators first: the legacy validator's registration then takes its class key back.
        ASSERT_EQ(tessaly::testing::runProcess({PELLWICK_REGSVR, "/s", TEST_VALIDATORS}).exitCode, 0);
        RegisterLibraries();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComPtr<ICatRegister> categories;
        ASSERT_EQ(categories.CoCreateInstance(CLSID_StdComponentCategoriesMgr), S_OK);
        CATID validators[] = {CATID_Validators};
        categories->RegisterClassImplCategories(kLogging, 1, validators);
        WriteClassesNumber("CLSID\\{7E01A001-0A0A-4A0A-8A0A-00000000000A}\\Priority", 2);
        // The page validators never run here: the copiers have no web servers.
        for (const char* page :
             {"{50B1DFFE-BD7A-44C8-8CBF-9BA978B8D8AC}", "{12C3606D-7D47-4152-BE27-D28D8ACFCFC0}"})
            WriteClassesNumber("CLSID\\" + std::string(page) + "\\Priority", 0);
        CoUninitialize();
    }
    static void TearDownTestSuite() { delete network_; }
    void SetUp() override {
        if (!skipped_.empty())
            GTEST_SKIP() << "network namespaces cannot be made here: " << skipped_;
        // Written anew for each test, because TheConfiguredSedsAreAsked replaces the configuration
        // with its own.
        WriteCasperonConfig(kSeeds);
        std::ofstream(Scratch("discoverer") / "validators.log", std::ios::trunc);
    }

    // Runs work in the hub's namespace on a thread of the multi-threaded apartment.
    template <class F>
    static void InHub(F work) {
        // A failed ASSERT inside work returns from work alone, so CoUninitialize still runs, and
        // the COM pointers local to work are released before it.
        network_->hub().inside([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            work();
            CoUninitialize();
            return 0;
        });
    }
    // CreateInstance leaves the reference count at zero; the returned pointer takes the first
    // reference.
    static CComPtr<CComObject<DiscoveryEvents>> Events() {
        CComObject<DiscoveryEvents>* made = nullptr;
        CComObject<DiscoveryEvents>::CreateInstance(&made);
        return CComPtr<CComObject<DiscoveryEvents>>(made);
    }

    static inline CopierNetwork* network_ = nullptr;
    static inline std::string skipped_;
};

TEST_F(Discoverer, ProgressForEveryCandidateAndEachCopierAsItIsFound) {
    InHub([] {
        CComPtr<IDiscovererAsync> discoverer;
        ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        const auto events = Events();
        LONG cookie = 0;
        ASSERT_EQ(discoverer->DiscoverAsync(events, &cookie), S_OK);
        ASSERT_TRUE(events->WaitFor("complete", std::chrono::seconds(60)));
        const std::vector<std::string> order = ValidatedOrder();
        ASSERT_EQ(order.size(), kCopiers);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < kCopiers; ++i) {
            const std::string suffix = " #" + std::to_string(cookie);
            expected.push_back("progress " + order[i] + " " + std::to_string(i + 1) + "/5" + suffix);
            if (order[i] != CopierNetwork::addressOf(kNotACopier))
                expected.push_back("found 1" + suffix + " " + order[i]);
        }
        expected.push_back("complete #" + std::to_string(cookie));
        // The events are recorded by callbacks on another thread, so their list is read under the
        // same mutex.
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->events, expected);
        ASSERT_EQ(events->records.size(), kCopiers - 1);
        for (const ValidationRecord& record : events->records) // copies the receiver kept
            EXPECT_TRUE(QVR::IsValidationRecordValid(&record));
    });
}

TEST_F(Discoverer, TheSynchronousArraysHoldTheValidatedCopiersInOrder) {
    InHub([] {
        CComPtr<ISnmpDiscoverer> discoverer;
        ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ULONG count = 0;
        char** addresses = nullptr;
        DiscoveryResult* results = nullptr;
        ASSERT_EQ(discoverer->Discover(&count, &addresses, &results), S_OK);
        std::vector<std::string> validated = ValidatedOrder();
        // The log names all five addresses, as the logging validator is asked about each; the
        // arrays leave out the one that is no copier. What remains must match them index by index.
        std::erase(validated, CopierNetwork::addressOf(kNotACopier));
        ASSERT_EQ(count, kCopiers - 1);
        for (ULONG i = 0; i < count; ++i) {
            EXPECT_EQ(addresses[i], validated[i]);
            EXPECT_EQ(results[i].valid, 1);
            ASSERT_TRUE(QVR::IsValidationRecordValid(results[i].record));
            const std::size_t copier = std::stoul(std::string(addresses[i]).substr(9)) - 11;
            EXPECT_EQ(Text(results[i].record->name), "copier" + std::to_string(copier + 1));
        }
        // Freed before the next call, which is given the same two pointers again.
        FreeDiscovered(count, addresses, results);
        EXPECT_EQ(discoverer->Discover(nullptr, &addresses, &results), E_INVALIDARG);
    });
}

TEST_F(Discoverer, ASecondDiscoveryGetsTheRunningOnesCookie) {
    InHub([] {
        CComPtr<IDiscovererAsync> discoverer;
        ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        const auto events = Events();
        LONG first = 0, second = 0;
        // Drawing a cookie here sets a lower bound: the run's cookie must be larger, and one drawn
        // after the start must be larger still.
        const long before = tessaly::com::nextCookie(); // the process's one counter of cookies
        ASSERT_EQ(discoverer->DiscoverAsync(events, &first), S_OK);
        EXPECT_GT(first, before);
        EXPECT_GT(tessaly::com::nextCookie(), first);
        // The refusal still fills in the cookie, that of the run in progress, so the second caller
        // can wait for or cancel it. This relies on the first run still being busy with its five
        // candidates.
        EXPECT_EQ(discoverer->DiscoverAsync(events, &second), static_cast<HRESULT>(0x82150709));
        EXPECT_EQ(second, first);
        EXPECT_EQ(discoverer->DiscoverAsync(nullptr, &second), E_INVALIDARG);
        // The run is waited for so that it does not reach into the next test's log and
        // configuration.
        ASSERT_TRUE(events->WaitFor("complete", std::chrono::seconds(60)));
    });
}

// Cancelled while the second of five addresses is validated: Cancel returns once that validation ended;
// nothing follows, and the next discovery is accepted.
TEST_F(Discoverer, CancelDuringTheSecondOfFive) {
    InHub([] {
        CComPtr<IDiscovererAsync> discoverer;
        ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        const auto events = Events();
        // Holds the run at its second address, so that the cancellation meets it at a known point.
        events->blockAt = 2;
        LONG cookie = 0;
        ASSERT_EQ(discoverer->DiscoverAsync(events, &cookie), S_OK);
        ASSERT_TRUE(events->WaitBlocked(std::chrono::seconds(60)));
        // Cancel gets a thread of its own because it does not return before the held validation
        // ends; called here, it would keep Unblock from ever being reached. The 300 ms that pass
        // without a result show that it really waits.
        auto cancelled = std::async(std::launch::async, [&] { return discoverer->Cancel(cookie); });
        EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        events->Unblock();
        EXPECT_EQ(cancelled.get(), S_OK);
        {
            // Exactly two progress events and no completion: the remaining three addresses were
            // not begun, and a cancelled run does not report its end.
            std::lock_guard lock(events->mutex);
            const auto progress =
                std::count_if(events->events.begin(), events->events.end(),
                              [](const std::string& e) { return e.starts_with("progress"); });
            EXPECT_EQ(progress, 2);
            EXPECT_TRUE(std::none_of(events->events.begin(), events->events.end(),
                                     [](const std::string& e) { return e.starts_with("complete"); }));
        }
        EXPECT_EQ(ValidatedOrder().size(), 2u); // the second was still validated
        // The cookie's run is over, so there is nothing to cancel, which is S_FALSE and not an
        // error.
        EXPECT_EQ(discoverer->Cancel(cookie), S_FALSE);
        // A new receiver is used, since the old one still holds the events of the cancelled run.
        const auto next = Events();
        ASSERT_EQ(discoverer->DiscoverAsync(next, &cookie), S_OK);
        ASSERT_TRUE(next->WaitFor("complete", std::chrono::seconds(60)));
    });
}

TEST_F(Discoverer, CancelRightAfterTheStart) {
    InHub([] {
        CComPtr<IDiscovererAsync> discoverer;
        ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        const auto events = Events();
        LONG cookie = 0;
        ASSERT_EQ(discoverer->DiscoverAsync(events, &cookie), S_OK);
        // Comes before the first candidate is reported, so both the receiver and the validators'
        // log must be empty afterwards.
        EXPECT_EQ(discoverer->Cancel(cookie), S_OK);
        {
            std::lock_guard lock(events->mutex);
            EXPECT_TRUE(events->events.empty());
        }
        EXPECT_TRUE(ValidatedOrder().empty());
        LONG again = 0;
        EXPECT_EQ(discoverer->DiscoverAsync(events, &again), S_OK); // idle again
        EXPECT_NE(again, cookie);
        // Waits for the end with the new cookie in it, which an event of the cancelled run could
        // not satisfy.
        ASSERT_TRUE(events->WaitFor("complete #" + std::to_string(again), std::chrono::seconds(60)));
    });
}

// The callback of a caller in a single-threaded apartment is called on the caller's thread, which serves
// its queue while it waits.
TEST_F(Discoverer, AnStaCallersCallbackRunsOnItsOwnThread) {
    network_->hub().inside([] {
        // This lambda returns a value, which a fatal ASSERT cannot do, so the checks here are all
        // EXPECT.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            CComPtr<IDiscovererAsync> discoverer;
            EXPECT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
            const auto events = Events();
            LONG cookie = 0;
            EXPECT_EQ(discoverer->DiscoverAsync(events, &cookie), S_OK);
            GMainContext* queue = tessaly::com::apartmentContextOfThread();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Completion is polled with a zero wait, because the callbacks are delivered by this
            // very thread: sleeping in WaitFor would keep the queue from being served. Each
            // iteration blocks until the queue has something to dispatch.
            while (!events->WaitFor("complete", std::chrono::milliseconds(0)) &&
                   std::chrono::steady_clock::now() < deadline)
                g_main_context_iteration(queue, TRUE);
            std::lock_guard lock(events->mutex);
            EXPECT_EQ(events->events.back(), "complete #" + std::to_string(cookie));
            // Five progress events, four found copiers and one completion make ten, twice the
            // number of agents.
            EXPECT_EQ(events->events.size(), 2 * kCopiers);
            // Each event noted the thread it came in on, and all of them must be this one.
            EXPECT_EQ(events->threads,
                      std::vector<std::thread::id>(events->threads.size(), std::this_thread::get_id()));
        }
        CoUninitialize();
        return 0;
    });
}

// The discoverer released while its discovery runs: the worker holds it to the end of the run.
TEST_F(Discoverer, AReleasedDiscovererFinishesItsRun) {
    InHub([] {
        // Created outside the inner block, so the receiver outlives the test's reference to the
        // discoverer, which is dropped while the run is still going.
        const auto events = Events();
        {
            CComPtr<IDiscovererAsync> discoverer;
            ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
            LONG cookie = 0;
            ASSERT_EQ(discoverer->DiscoverAsync(events, &cookie), S_OK);
        }
        EXPECT_TRUE(events->WaitFor("complete", std::chrono::seconds(60)));
    });
}

// Without broadcasts, only the seeds of casperon.config are asked; one that is no target is left out.
TEST_F(Discoverer, TheConfiguredSeedsAreAsked) {
    // The seeds mix three separators and three forms: a single address, a range and a prefix.
    // Together they cover .12 to .15; the agent at .11 is not named and must not turn up. The last
    // entry has only three numbers and is no target.
    WriteCasperonConfig(
        "<snmp><seeds>10.216.0.12; 10.216.0.13-10.216.0.14,10.216.0.15/32 10.216.0</seeds></snmp>");
    InHub([] {
        // The options belong to the whole process, so broadcasting is switched back on at the end
        // for the tests that follow.
        auto options = tessaly::net::snmp::discoveryOptions();
        options.broadcast = false;
        tessaly::net::snmp::setDiscoveryOptions(options);
        CComPtr<ISnmpDiscoverer> discoverer;
        ASSERT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ULONG count = 0;
        char** addresses = nullptr;
        ASSERT_EQ(discoverer->FindIPs(&count, &addresses), S_OK);
        std::vector<std::string> found(addresses, addresses + count);
        for (ULONG i = 0; i < count; ++i)
            CoTaskMemFree(addresses[i]);
        CoTaskMemFree(addresses);
        // Answers may come in any order, so they are sorted before the comparison.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found,
                  (std::vector<std::string>{"10.216.0.12", "10.216.0.13", "10.216.0.14", "10.216.0.15"}));
        options.broadcast = true;
        tessaly::net::snmp::setDiscoveryOptions(options);
    });
    std::ifstream in(Scratch("discoverer") / "events.jsonl");
    std::stringstream log;
    log << in.rdbuf();
    // The log is JSON, in which the quotes around the seed are escaped; hence the backslashes in
    // the searched text.
    EXPECT_NE(log.str().find("The discovery seed \\\"10.216.0\\\""), std::string::npos) << log.str();
}

// Two processes discover at once: their runs take turns.
TEST_F(Discoverer, DiscoveriesOfTwoProcessesTakeTurns) {
    // The probe runs from a folder of its own, beside a casperon.config with the seeds.
    const auto folder = Scratch("discoverer") / "probe";
    std::filesystem::create_directories(folder);
    const auto copy = folder / "pellwick_discover_probe";
    std::filesystem::copy_file(PELLWICK_DISCOVER_PROBE, copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "casperon.config")
        << "<casperon><protocols>" << kSeeds << "</protocols></casperon>\n";
    // The copied probe no longer lies beside its libraries, so the loader is pointed to the
    // original's folder.
    const std::string libraries =
        "LD_LIBRARY_PATH=" + std::filesystem::path(PELLWICK_DISCOVER_PROBE).parent_path().string();
    auto probe = [&] {
        // The probe is started in the hub's network namespace, where the agents can be reached.
        return std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{
            "ip", "netns", "exec", network_->hub().name(), "env", libraries, copy.string()});
    };
    // Both are started before either is read, so that they compete for their turn.
    auto first = probe();
    auto second = probe();
    // The three numbers in the order the probe prints them: copiers found, time of the first
    // progress, time of the end.
    struct Run {
        unsigned long found, from, to;
    };
    auto read = [](tessaly::testing::Subprocess& p) {
        const auto result = p.finish(std::chrono::seconds(120));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        Run run{};
        std::istringstream(result.out) >> run.found >> run.from >> run.to;
        return run;
    };
    const Run a = read(*first), b = read(*second);
    EXPECT_EQ(a.found, kCopiers - 1);
    EXPECT_EQ(b.found, kCopiers - 1);
    // The two spans must not overlap, whichever came first: 1000-4000 and 4200-7000 pass,
    // 1000-4000 and 3500-7000 do not. A span starts at the first progress and not at the launch,
    // so the time spent waiting for the other process is not counted.
    EXPECT_TRUE(a.to <= b.from || b.to <= a.from) << a.from << "-" << a.to << " " << b.from << "-" << b.to;
}

// A network without candidates: the callback hears of none, then of the end.
TEST(DiscovererWithoutCopiers, NoCandidate) {
    std::unique_ptr<peers::NetworkNamespace> empty;
    try {
        empty = std::make_unique<peers::NetworkNamespace>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    setenv("TESSALY_EVENTLOG", (Scratch("discoverer") / "events.jsonl").c_str(), 1);
    RegisterLibraries();
    // No seeds are configured, and the new namespace holds no agents, so the search has nothing to
    // find.
    WriteCasperonConfig("");
    empty->inside([] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<IDiscovererAsync> discoverer;
            EXPECT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
            CComObject<DiscoveryEvents>* made = nullptr;
            CComObject<DiscoveryEvents>::CreateInstance(&made);
            const CComPtr<IDiscovererCallback> events(made);
            LONG cookie = 0;
            EXPECT_EQ(discoverer->DiscoverAsync(events, &cookie), S_OK);
            EXPECT_TRUE(made->WaitFor("complete", std::chrono::seconds(30)));
            std::lock_guard lock(made->mutex);
            const std::string suffix = " #" + std::to_string(cookie);
            // An empty search is reported as one call with a count of 0, followed by the end;
            // there is no progress.
            EXPECT_EQ(made->events, (std::vector<std::string>{"found 0" + suffix, "complete" + suffix}));
        }
        CComQIPtr<ISnmpDiscoverer> discoverer;
        EXPECT_EQ(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // Starts at 9 so that the later check proves Discover sets it to 0 even when it fails.
        ULONG count = 9;
        char** addresses = nullptr;
        DiscoveryResult* results = nullptr;
        EXPECT_EQ(discoverer->Discover(&count, &addresses, &results), static_cast<HRESULT>(0x82150703));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(addresses, nullptr);
        // Released by hand, because this pointer lives to the end of the lambda, past
        // CoUninitialize.
        discoverer.Release();
        CoUninitialize();
        return 0;
    });
}

} // namespace
