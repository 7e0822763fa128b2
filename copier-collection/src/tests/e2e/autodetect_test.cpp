// AutoDetect over three simulated copiers on a network of the test's own: each copier's snmpd in a namespace
// of its own on one bridge, their web servers (the copier simulator) and Casperon in the hub, where the
// discoverer finds the agents through its seeds and the description-page validator accepts each. The
// events reach a sink in the test: progress, one OnNewCopier per copier added as autodetected, exactly one
// OnAutoDetectionComplete, also for a detection cancelled in the middle; and a polled copier whose address
// goes silent told as OnStatusChange.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "com/comobject.h"
#include "copier_event_sink.h"
#include "copiers_process.h"
#include "hub_server.h"
#include "os/folders.h"
#include "testsupport/copier_network.h"
#include "testsupport/copier_sim.h"

namespace quellin::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::net::testing::CopierNetwork;

// The first test spells this total as a literal 3 in the progress text it expects, so the two have
// to change together.
constexpr std::size_t kCopiers = 3;
using Sink = CComObject<mirelto::testing::EventSink<&DIID__IVarnoXBCopiersEvents>>;

// The network and the web servers are static and outlive each test, while the server, its lists
// and the advised sinks are made afresh in SetUp. A test may therefore change the shared network
// only if it puts it back.
class AutoDetect : public CopiersProcess {
protected:
    // The network and the copiers' web servers, one for the suite.
    static void SetUpTestSuite() {
        std::vector<tessaly::net::testing::AgentValues> agents(kCopiers);
        for (std::size_t i = 0; i < kCopiers; ++i)
            agents[i].sysName = tessaly::net::testing::text("copier" + std::to_string(i + 1));
        // Made before the try, so TearDownTestSuite can delete it even when the network fails. In
        // that case the other two pointers stay null, and deleting null does nothing.
        scratch_ = new tessaly::os::PrivateTempFolder;
        try {
            network_ = new CopierNetwork(scratch_->path() / "network", agents);
        } catch (const std::exception& e) {
            // An empty text means the network is up. Both SetUp and TearDown test it, so a machine
            // without namespaces skips the tests instead of failing them.
            skipped_ = e.what();
            return;
        }
        std::vector<std::string> names;
        for (std::size_t i = 0; i < kCopiers; ++i)
            names.push_back(CopierNetwork::addressOf(i));
        // The simulator is constructed inside the hub's namespace, because a socket belongs to the
        // network it was opened in and the server looks for the copiers there.
        network_->hub().inside([&] {
            sim_ = new tessaly::testing::CopierSimulator(scratch_->path() / "sim", names);
            return 0;
        });
        for (const std::string& name : names)
            sim_->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
    }
    static void TearDownTestSuite() {
        // The reverse of the order of creation: the simulator runs in the network's hub, and both
        // were given paths in the scratch folder.
        delete sim_;
        delete network_;
        delete scratch_;
    }

    void SetUp() override {
        // The skip returns before the base SetUp has run. GoogleTest still calls TearDown after a
        // skip, which is why that method checks the same text before it calls the base.
        if (!skipped_.empty())
            GTEST_SKIP() << "network namespaces cannot be made here: " << skipped_;
        CopiersProcess::SetUp();
        for (const char* library : {PELLWICK_LIBRARY, ISMEREL_LIBRARY}) {
            const auto registered = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", library});
            ASSERT_EQ(registered.exitCode, 0) << library << registered.err;
        }
        // The description page decides: the device web service validator does not run.
        casperon::testing::SetRegistryString(
            HKEY_CLASSES_ROOT, "CLSID\\{12C3606D-7D47-4152-BE27-D28D8ACFCFC0}\\Priority", "", "0");

        // Casperon installed in a folder of its own with the discovery's seeds, run in the hub; the simulated
        // copiers share one serial number, so their ids are their addresses.
        // The server writes its event log where the test reads it, as a bus-started one would.
        setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        // The seeds cover the subnet of the simulated copiers. The environment has to be set
        // before this call, since the child inherits it when it starts.
        server =
            StartServerIn(network_->hub(), fs::path(std::getenv("TESSALY_ROOT")) / "installed",
                          "<casperon><protocols><snmp><seeds>10.216.0.0/24</seeds><discoverywait>1000"
                          "</discoverywait></snmp></protocols><copier><id>IP</id></copier></casperon>\n");
        // The document below goes to the server over the bus, so the test first waits until the
        // server it started has a pid there.
        ASSERT_TRUE(casperon::testing::Eventually([] { return casperon::testing::ServerPid() > 0; }));
        // Both lists start empty, so the counts in the detection tests are exactly what the
        // detection added.
        ASSERT_NO_FATAL_FAILURE(Document("", CopiersXml("xbtools_Copiers", {}) + CopiersXml("mine", {})));
    }
    void TearDown() override {
        if (!skipped_.empty())
            return;
        held.clear();
        CopiersProcess::TearDown();
        server.reset();
    }

    // A sink advised on the collection.
    Sink* Advise(IVarnoXBCopiers* collection) {
        // CreateInstance hands the object out without a reference of its own. The pointer put into
        // held takes the first one, so the raw pointer returned stays valid until TearDown clears
        // held. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        Sink* sink = nullptr;
        EXPECT_EQ(Sink::CreateInstance(&sink), S_OK);
        held.push_back(CComPtr<IDispatch>(sink));
        EXPECT_EQ(mirelto::testing::AdviseCopierEvents(collection, sink, DIID__IVarnoXBCopiersEvents), S_OK);
        return sink;
    }

    static inline tessaly::os::PrivateTempFolder* scratch_ = nullptr;
    static inline CopierNetwork* network_ = nullptr;
    static inline tessaly::testing::CopierSimulator* sim_ = nullptr;
    static inline std::string skipped_;
    std::unique_ptr<tessaly::testing::Subprocess> server;
    std::vector<CComPtr<IDispatch>> held;
};

// The sink records an event as its number followed by type:value arguments, where type 8 is a
// string and 3 a long. With cookie 7, the first progress event ends in " 3:1 3:3 3:7": first of
// three, detection 7. Number 1 is a new copier, 4 the completion.
TEST_F(AutoDetect, EachCopierFoundIsAddedAsAutodetectedWithProgressAndOneCompletion) {
    const CComPtr<IVarnoXBCopiers> all = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(all);
    Sink* sink = Advise(all);
    LONG cookie = 0;
    ASSERT_EQ(all->AutoDetect(VARIANT_TRUE, &cookie), S_OK) << casperon::testing::ErrorText();
    EXPECT_GT(cookie, 0);
    // The asynchronous call returns while the detection still runs, so the events are read only
    // after the completion has come.
    ASSERT_TRUE(sink->WaitFor("4", 1, std::chrono::seconds(120)));
    const std::string id = std::to_string(cookie);
    std::vector<std::string> progress, added;
    for (const std::string& event : sink->events) {
        if (event.starts_with("6 "))
            progress.push_back(event);
        if (event.starts_with("1 "))
            added.push_back(event);
    }
    ASSERT_EQ(progress.size(), kCopiers) << ::testing::PrintToString(sink->events);
    // The candidates in the order they answered, each once, counted 1..3 of 3.
    std::set<std::string> asked;
    for (std::size_t i = 0; i < kCopiers; ++i) {
        const std::string& event = progress[i];
        const std::string suffix = " 3:" + std::to_string(i + 1) + " 3:3 3:" + id;
        // The address is checked by its beginning only, as the order of the answers is not fixed.
        // The running number, in contrast, must match the position.
        ASSERT_TRUE(event.starts_with("6 8:10.216.0.1") && event.ends_with(suffix)) << event;
        // Cuts out the address between the four characters "6 8:" and the suffix. Three different
        // results show that no copier was reported twice.
        asked.insert(event.substr(4, event.size() - 4 - suffix.size()));
    }
    EXPECT_EQ(asked.size(), kCopiers);
    EXPECT_EQ(added.size(), kCopiers) << ::testing::PrintToString(sink->events) << Log();
    EXPECT_EQ(sink->events.back(), "4 3:" + id);
    EXPECT_EQ(sink->Count("4"), 1u);
    EXPECT_EQ(CountOf(all), static_cast<LONG>(kCopiers));
    for (std::size_t i = 0; i < kCopiers; ++i) {
        CComPtr<IVarnoXBCopier> copier;
        EXPECT_EQ(
            all->get_Item(CComVariant(CComBSTR(std::string_view(CopierNetwork::addressOf(i)))), &copier),
            S_OK);
        // Read from the document itself, so the mark is shown to be stored with the copier and not
        // only told in an event.
        EXPECT_EQ(
            Text("/casperon/copierdata/copier[@ip='" + CopierNetwork::addressOf(i) + "']/@autodetected"),
            "true");
    }
    // The condition is never true, so this simply waits one second and gives a late second
    // completion time to arrive.
    casperon::testing::Eventually([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(sink->Count("4"), 1u) << "no second completion";
    EXPECT_EQ(all->Cancel(cookie), E_INVALIDARG) << "an ended detection";
}

TEST_F(AutoDetect, ADetectionCancelledInTheMiddleEndsWithOneCompletionAndAddsNoMore) {
    const CComPtr<IVarnoXBCopiers> mine = Collection(u"mine");
    ASSERT_TRUE(mine);
    Sink* sink = Advise(mine);
    LONG cookie = 0;
    ASSERT_EQ(mine->AutoDetect(VARIANT_TRUE, &cookie), S_OK) << casperon::testing::ErrorText();
    // Cancelling only after the first copier has been added puts the cancel in the middle:
    // something has been added, and candidates are still open.
    ASSERT_TRUE(sink->WaitFor("1", 1, std::chrono::seconds(120))) << ::testing::PrintToString(sink->events);
    ASSERT_EQ(mine->Cancel(cookie), S_OK) << casperon::testing::ErrorText();
    ASSERT_TRUE(sink->WaitFor("4", 1));
    // Taken after the completion and compared again three seconds later, so a copier added late by
    // a leftover validation would show.
    const std::size_t added = sink->Count("1");
    casperon::testing::Eventually([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(sink->Count("4"), 1u);
    EXPECT_EQ(sink->events.back(), "4 3:" + std::to_string(cookie)) << "nothing after the completion";
    EXPECT_EQ(sink->Count("1"), added);
    // Holds only if the cancel takes effect before the third copier is added. The copiers added
    // until then stay in the list, as the next check shows.
    EXPECT_LT(added, kCopiers);
    EXPECT_EQ(CountOf(mine), static_cast<LONG>(added));
    EXPECT_EQ(mine->Cancel(cookie), E_INVALIDARG);
    // A cookie that was not handed out is refused just like that of an ended detection.
    EXPECT_EQ(mine->Cancel(123456789), E_INVALIDARG);
}

TEST_F(AutoDetect, ASynchronousDetectionAnswersOnceItHasEnded) {
    const CComPtr<IVarnoXBCopiers> all = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(all);
    Sink* sink = Advise(all);
    LONG cookie = 0;
    ASSERT_EQ(all->AutoDetect(VARIANT_FALSE, &cookie), S_OK) << casperon::testing::ErrorText();
    EXPECT_GT(cookie, 0);
    // Counted without waiting for an event: the call itself must not return before the copiers are
    // in the list.
    EXPECT_EQ(CountOf(all), static_cast<LONG>(kCopiers)) << ::testing::PrintToString(sink->events);
    ASSERT_TRUE(sink->WaitFor("4", 1));
    EXPECT_EQ(sink->Count("1"), kCopiers);
    EXPECT_EQ(sink->Count("4"), 1u);
}

TEST_F(AutoDetect, ACollectionLetGoDuringADetectionStaysUntilTheDetectionHasEnded) {
    CComPtr<IVarnoXBCopiers> mine = Collection(u"mine");
    ASSERT_TRUE(mine);
    Sink* sink = Advise(mine);
    LONG cookie = 0;
    ASSERT_EQ(mine->AutoDetect(VARIANT_TRUE, &cookie), S_OK) << casperon::testing::ErrorText();
    // The pid is kept to show below that the same process finished the detection, and not one
    // started again later.
    const pid_t serving = casperon::testing::ServerPid();
    // Drops the test's reference to the collection while the detection runs. The sink is still
    // held by the fixture and must go on receiving events.
    mine.Release();
    ASSERT_TRUE(sink->WaitFor("4", 1, std::chrono::seconds(120)));
    EXPECT_EQ(sink->Count("1"), kCopiers);
    EXPECT_EQ(casperon::testing::ServerPid(), serving);
    EXPECT_EQ(CountOf(Collection(u"mine")), static_cast<LONG>(kCopiers));
}

// The copier's side of the bridge down and up again.
struct SilentCopier {
    // Copier 0 has port h0. Going down in the constructor and up in the destructor restores the
    // link even when an ASSERT leaves the test early, which the other tests on the shared network
    // depend on.
    SilentCopier(const CopierNetwork& network, std::size_t copier)
        : hub(network.hub()), port("h" + std::to_string(copier)) {
        hub.ip({"link", "set", port, "down"});
    }
    ~SilentCopier() { hub.ip({"link", "set", port, "up"}); }
    const tessaly::net::testing::NetworkNamespace& hub;
    std::string port;
};

TEST_F(AutoDetect, APolledCopierWhoseAddressGoesSilentIsToldAsAStatusChange) {
    const std::string ip = CopierNetwork::addressOf(0);
    ASSERT_NO_FATAL_FAILURE(Document(
        mirelto::testing::CopierXml(ip, PageText("copier_utf8.xml"), "id=\"p1\"", "<status>ONLINE</status>"),
        CopiersXml("xbtools_Copiers", {"p1"})));
    const CComPtr<IVarnoXBCopiers> all = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(all);
    Sink* sink = Advise(all);
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(all->get_Item(CComVariant(CComBSTR(std::string_view(ip))), &copier), S_OK);
    QvrCopierStatus status{};
    // The copier has to answer as online first, so that the later event is a real change.
    ASSERT_EQ(copier->get_Status(VARIANT_FALSE, 1, &status), S_OK) << casperon::testing::ErrorText();
    EXPECT_EQ(status, qvrCopierStatusOnline);
    // A named local, so the link stays down until the test ends and not just for this statement.
    const SilentCopier silent(*network_, 0);
    ASSERT_TRUE(sink->WaitFor("5", 1, std::chrono::seconds(60))) << ::testing::PrintToString(sink->events);
    // The status change must be the very first event, so nothing else may be reported before it.
    EXPECT_EQ(sink->events.front(), "5 8:" + ip + " 3:" + std::to_string(qvrCopierStatusOffline));
}

} // namespace
} // namespace quellin::testing
