// The copier status: the texts, the arguments of Status, the probe with its failure bookkeeping and event-log
// entries, and the process's polling thread.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "com/comobject.h"
#include "com/date.h"
#include "com/runtime.h"
#include "driver/status_poller.h"
#include "driver/status_text.h"
#include "driver_fixture.h"
#include "framework/qvr_config.h"
#include "os/folders.h"
#include "testsupport/netns.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

TEST(StatusTexts, EachValueHasItsTextAndEveryOtherTextIsUnknown) {
    // Each row is checked in both directions, so a text that drifts from its value fails whichever
    // conversion was changed.
    const std::pair<LONG, const char*> rows[] = {
        {qvrCopierStatusOnline, "ONLINE"},
        {qvrCopierStatusOffline, "OFFLINE"},
        {qvrCopierStatusCommunicationError, "COMM_ERROR"},
        {qvrCopierStatusUnknown, "UNKNOWN"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(QVR::StatusToText(value), text);
        EXPECT_EQ(QVR::StatusFromText(text), value);
    }
    // Values outside the four known ones give an empty text, not "UNKNOWN".
    EXPECT_EQ(QVR::StatusToText(4), "");
    EXPECT_EQ(QVR::StatusToText(-1), "");
    // The match is exact: lower case, a trailing space or a mere prefix such as "OFF" all fall
    // back to the unknown status.
    for (const char* text : {"online", "", "ONLINE ", "OFF"})
        EXPECT_EQ(QVR::StatusFromText(text), qvrCopierStatusUnknown) << text;
}

// Event-log entries go to a file of the test's own.
class Status : public testing::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The folder belongs to this fixture object, and gtest builds a new one for each test, so
        // no test sees another's entries.
        log = folder.path() / "events.jsonl";
        setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        // The config is removed before and after each test, because a file left behind would
        // change how a later test's failures are judged.
        std::filesystem::remove(QVR::QvrConfigPath());
    }
    void TearDown() override {
        unsetenv("TESSALY_EVENTLOG");
        std::filesystem::remove(QVR::QvrConfigPath());
        DriverFixture::TearDown();
    }
    // Loads one copier with a list that names it, binds the driver to it and registers a
    // collection under the list's name, which writes its announcements into `announced`. The
    // assertions here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    void Install(std::string_view ip, std::string_view attributes = "id=\"A1\"",
                 std::string_view children = {}) {
        ASSERT_NO_FATAL_FAILURE(Load(CopierXml(ip, PageText("copier_utf8.xml"), attributes, children) +
                                     "<copiers name=\"list1\"><copieritem id=\"A1\"/></copiers>"));
        ASSERT_EQ(Bind(ip, driver), S_OK);
        state.registered[u"list1"] = testing::MakeAnnouncedCollection(announced);
    }
    // The elements go in as raw XML; an empty string still writes a config file, just one without
    // settings. The temporary stream closes at the end of its statement, so the file is complete
    // before a driver reads it.
    static void WriteQvrConfig(const std::string& elements) {
        const std::filesystem::path path = QVR::QvrConfigPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<config>" << elements << "</config>";
    }
    // A log that was never created reads as no entries, since the stream fails to open and the
    // loop ends at once.
    std::vector<std::string> Entries() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    QvrCopierStatus Refresh() {
        // Starts as ONLINE, so an offline or unknown result can only have come from the call.
        QvrCopierStatus status = qvrCopierStatusOnline;
        EXPECT_EQ(driver->get_Status(VARIANT_TRUE, -1, &status), S_OK);
        return status;
    }

    tessaly::os::PrivateTempFolder folder;
    std::filesystem::path log;
    std::vector<std::string> announced;
    CComPtr<IVarnoXBCopier> driver;
};

TEST_F(Status, TheStoredStatusWithoutAProbe) {
    ASSERT_NO_FATAL_FAILURE(Install("copier.lan"));
    QvrCopierStatus status = qvrCopierStatusOnline;
    EXPECT_EQ(driver->get_Status(VARIANT_FALSE, -1, nullptr), E_POINTER);
    // -1 is the lowest interval accepted; -2 is refused even when a probe is asked for.
    EXPECT_EQ(driver->get_Status(VARIANT_TRUE, -2, &status), E_INVALIDARG);
    EXPECT_EQ(driver->get_Status(VARIANT_FALSE, -1, &status), S_OK);
    EXPECT_EQ(status, qvrCopierStatusUnknown);
    EXPECT_EQ(driver->get_Status(1, -1, &status), S_OK) << "1 is not VARIANT_TRUE";
    // None of the calls so far may create the status element; the last check of this test depends
    // on its absence.
    EXPECT_FALSE(Node("//copier/status"));
    EXPECT_TRUE(Entries().empty()) << "no probe";
    // Unlike -1, an interval of 0 needs the status element to be there, so without one the call
    // fails although the status pointer is valid.
    EXPECT_EQ(driver->get_Status(VARIANT_FALSE, 0, &status), E_POINTER) << "no status element yet";
}

TEST_F(Status, ALoopbackCopierIsOnlineAndTheChangeIsAnnounced) {
    ASSERT_NO_FATAL_FAILURE(Install("127.0.0.1"));
    EXPECT_EQ(Refresh(), qvrCopierStatusOnline);
    EXPECT_EQ(Text("//copier/status"), "ONLINE");
    EXPECT_EQ(Text("//copier/status/@persist"), "false");
    EXPECT_EQ(announced, std::vector<std::string>{"127.0.0.1 0"});
    EXPECT_EQ(Refresh(), qvrCopierStatusOnline);
    EXPECT_EQ(announced.size(), 1u) << "no change, no announcement";
    EXPECT_TRUE(Entries().empty());
    // Starts from a value other than the expected one, so ONLINE must have been read back without
    // a new probe.
    QvrCopierStatus stored = qvrCopierStatusUnknown;
    EXPECT_EQ(driver->get_Status(VARIANT_FALSE, -1, &stored), S_OK);
    EXPECT_EQ(stored, qvrCopierStatusOnline);
}

TEST_F(Status, AHostNameIsUnknownAndLoggedOncePerChange) {
    ASSERT_NO_FATAL_FAILURE(Install("copier.lan"));
    EXPECT_EQ(Refresh(), qvrCopierStatusUnknown);
    // The second probe fails in the same way as the first and must add nothing to the log, which
    // is why one entry is expected after two refreshes.
    EXPECT_EQ(Refresh(), qvrCopierStatusUnknown);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("copier.lan"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("0x82150734"), std::string::npos) << entries[0];
    EXPECT_TRUE(announced.empty()) << "UNKNOWN was stored already";
}

TEST_F(Status, ASilentAddressIsOfflineWithItsEventLogEntry) {
    std::unique_ptr<tessaly::net::testing::NetworkNamespace> ns;
    try {
        ns = std::make_unique<tessaly::net::testing::NetworkNamespace>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ns->ip({"addr", "add", "10.212.0.1/24", "dev", "v0"});
    ns->ip({"link", "set", "v0", "up"});
    ns->ip({"link", "set", "v1", "up"});
    ns->ip({"neigh", "add", "10.212.0.2", "lladdr", "02:00:00:00:00:99", "dev", "v0", "nud", "permanent"});
    // Only the document is loaded here; the driver has to be created inside the namespace so that
    // its ping uses the silent link.
    ASSERT_NO_FATAL_FAILURE(Load(CopierXml("10.212.0.2", PageText("copier_utf8.xml"), "id=\"A1\"")));
    CComPtr<IXMLDOMDocument> shared = document;
    const QvrCopierStatus status = ns->inside([&] {
        CoInitialize(nullptr);
        // Stays ONLINE if the driver cannot be created, which then fails the OFFLINE check below.
        QvrCopierStatus result = qvrCopierStatusOnline;
        {
            // This inner block ends before CoUninitialize, so the application, node and driver
            // pointers are released while COM is still initialised.
            testing::TestApplicationState inside;
            inside.pingTimeOut = 700;
            const CComPtr<IVarnoCasperon> app = testing::MakeTestApplication(inside);
            CComPtr<IXMLDOMNode> copier;
            shared->selectSingleNode(CComBSTR(u"//copier"), &copier);
            CComPtr<IVarnoXBCopier> silent;
            // The path self::node() selects the copier node that is passed in, so the driver is
            // bound to the shared document and its result can be read there afterwards.
            if (SUCCEEDED(QVR::CXBClassFactory<CMirelto>::CreateXBObject(copier, CComBSTR(u"self::node()"),
                                                                         app, FALSE, IID_IVarnoXBCopier,
                                                                         reinterpret_cast<void**>(&silent))))
                silent->get_Status(VARIANT_TRUE, -1, &result);
        }
        CoUninitialize();
        return result;
    });
    EXPECT_EQ(status, qvrCopierStatusOffline);
    EXPECT_EQ(Text("//copier/status"), "OFFLINE");
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("10.212.0.2"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("0x82150737"), std::string::npos) << entries[0];
}

// The failure bookkeeping: a failed ping (a host name) stamps the failure; a long failure period with
// enough failures is a communication error, but a successful ping is always ONLINE.
TEST_F(Status, TheMeasuresTurnALongFailurePeriodIntoACommunicationError) {
    // The stamps lie on either side of the limit of 5 days: with 7 failures, six days make a
    // communication error and four days do not.
    const std::string sixDaysAgo = tessaly::com::formatDate(tessaly::com::localNow() - 6);
    const std::string fourDaysAgo = tessaly::com::formatDate(tessaly::com::localNow() - 4);
    const std::string now = tessaly::com::formatDate(tessaly::com::localNow());
    const struct {
        const char* name;
        const char* ip;
        const char* config;
        const char* failcount;
        std::string first;
        QvrCopierStatus expected;
        // Whether the refresh must write a failure stamp; false when measures are off or the ping
        // is answered.
        bool stamped;
    } rows[] = {
        {"long and many", "copier.lan", "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>", "7",
         sixDaysAgo, qvrCopierStatusCommunicationError, true},
        {"too few", "copier.lan", "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>", "4", sixDaysAgo,
         qvrCopierStatusUnknown, true},
        {"missing means 5", "copier.lan", "", "7", sixDaysAgo, qvrCopierStatusCommunicationError, true},
        {"missing means 5, not 0", "copier.lan", "", "7", fourDaysAgo, qvrCopierStatusUnknown, true},
        {"first failure", "copier.lan", "<EnableMeasures>true</EnableMeasures>", "0", "",
         qvrCopierStatusUnknown, true},
        {"measures off", "copier.lan", "<EnableMeasures>FALSE</EnableMeasures>", "7", "",
         qvrCopierStatusUnknown, false},
        {"answered", "127.0.0.1", "<DiscardedScannerTimeout>5</DiscardedScannerTimeout>", "7", sixDaysAgo,
         qvrCopierStatusOnline, false},
    };
    // Every row writes its config first and then loads a fresh document and binds the driver
    // again, so counts and stamps do not carry over.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteQvrConfig(row.config);
        std::string attributes = "id=\"A1\" failcount=\"" + std::string(row.failcount) + "\"";
        // Both stamps are given or neither is; rows without a first stamp stand for a copier with
        // no recorded failure period.
        if (!row.first.empty())
            attributes += " initial_fail_stamp=\"" + row.first + "\" current_fail_stamp=\"" + now + "\"";
        ASSERT_NO_FATAL_FAILURE(Install(row.ip, attributes));
        EXPECT_EQ(Refresh(), row.expected);
        CComBSTR first, current;
        driver->get_FirstFailTime(&first);
        driver->get_CurFailTime(&current);
        // A first failure sets both stamps to the same time, so they are compared with each other.
        // In all other rows the first stamp must keep its initial value, which is empty when
        // measures are off.
        EXPECT_EQ(first.utf8(), row.first.empty() && row.stamped ? current.utf8() : row.first);
        if (row.stamped)
            EXPECT_FALSE(current.utf8().empty());
        else
            EXPECT_EQ(current.utf8(), row.first.empty() ? "" : now) << "untouched";
    }
}

// A driver whose probe notes each refresh of its copier and finds it online.
std::mutex refreshedLock;
// Shared by the test and the polling thread, so it is touched only under the lock. It outlives the
// single test and is therefore cleared in SetUp.
std::vector<std::string> refreshed;

// Replaces only the probe, so no network is needed, while storing, announcing and scheduling the
// status remain the work of CMirelto.
class NotedMirelto : public CMirelto {
public:
    QvrCopierStatus RefreshStatus() override {
        std::lock_guard guard(refreshedLock);
        refreshed.push_back(GetIPAddressString());
        return qvrCopierStatusOnline;
    }
};

// The polling tests spell the same identifier as a string for their copier elements; both forms
// must be changed together.
constexpr CLSID CLSID_NotedMirelto{
    0x7C1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

class Polling : public Status {
protected:
    void SetUp() override {
        Status::SetUp();
        tessaly::com::remoting::registerXBSDKLibMarshalers();
        tessaly::com::remoting::registerXBSDKInternalMarshalers();
        // A new ATL object starts with a reference count of zero, so the fixture takes its own
        // reference here and gives it back in TearDown.
        factory = new CComObjectNoLock<QVR::CXBClassFactory<NotedMirelto>>();
        factory->AddRef();
        ASSERT_EQ(CoRegisterClassObject(CLSID_NotedMirelto, static_cast<IVarnoXBClassFactory*>(factory),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        std::lock_guard guard(refreshedLock);
        refreshed.clear();
    }
    // Polling stops first, so no tick can run while the class registration, the factory and the
    // document are being taken away.
    void TearDown() override {
        QVR::StatusPoller::Instance().Stop();
        CoRevokeClassObject(cookie);
        factory->Release();
        Status::TearDown();
    }
    // Serves the apartment until the condition holds or the time-out passes.
    template <class Condition>
    bool ServeUntil(Condition condition, std::chrono::milliseconds timeout) {
        // The condition is tested before the time, so one that already holds succeeds even with no
        // time left. Waiting in short slices that serve the apartment lets calls from the polling
        // thread reach objects living here; a plain sleep would hold them up.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tessaly::com::waitServingApartment(50);
        }
        return true;
    }
    // Returns a copy, so the caller can count and compare while the polling thread goes on
    // appending.
    std::vector<std::string> Refreshed() {
        std::lock_guard guard(refreshedLock);
        return refreshed;
    }

    CComObjectNoLock<QVR::CXBClassFactory<NotedMirelto>>* factory = nullptr;
    DWORD cookie = 0;
};

TEST_F(Polling, TwoCopiersAreRefreshedOnTheirTicksUntilNoneIsPolled) {
    const std::string guid = "{7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F}";
    const std::string page = PageText("copier_utf8.xml");
    // The first copier starts with a stored OFFLINE and is in the list; the second has no status
    // element and is in no list, so only the first can be announced.
    ASSERT_NO_FATAL_FAILURE(
        Load(CopierXml("10.0.0.1", page, "id=\"A1\"", "<status persist=\"false\">OFFLINE</status>", guid) +
             CopierXml("10.0.0.2", page, "id=\"B2\"", {}, guid) +
             "<copiers name=\"list1\"><copieritem id=\"A1\"/></copiers>"));
    state.registered[u"list1"] = testing::MakeAnnouncedCollection(announced);
    CComPtr<IVarnoXBCopier> first, second;
    ASSERT_EQ(Bind<NotedMirelto>("10.0.0.1", first), S_OK);
    ASSERT_EQ(Bind<NotedMirelto>("10.0.0.2", second), S_OK);
    QvrCopierStatus status{};
    // This probe creates the second copier's status element, which must exist before an interval
    // can be set without a probe.
    ASSERT_EQ(second->get_Status(VARIANT_TRUE, -1, &status), S_OK);
    // The first copier is due on every tick and the second on every other one. Ticks 1 to 4 thus
    // make 1, 2, 1 and 2 probes, which with the second copier's own call above gives the 7 awaited
    // below.
    ASSERT_EQ(first->get_Status(VARIANT_FALSE, 1, &status), S_OK);
    ASSERT_EQ(second->get_Status(VARIANT_FALSE, 2, &status), S_OK);
    EXPECT_TRUE(QVR::StatusPoller::Instance().IsRunning());
    EXPECT_NE(Text("//copierdata/status_thread/@threadhandle"), "0");
    EXPECT_EQ(Text("//copierdata/status_thread/@canceleventname"),
              "CancelPolling" + std::to_string(getpid()));

    ASSERT_TRUE(ServeUntil([&] { return Refreshed().size() >= 7; }, std::chrono::seconds(10)));
    const std::vector<std::string> all = Refreshed();
    // More ticks may have run by now, so only the first seven entries are compared.
    const std::vector<std::string> ticks(all.begin(), all.begin() + 7);
    // The probe of the second copier's own call, then ticks 1 to 4: the last polled copier first.
    EXPECT_EQ(ticks, (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.1",
                                               "10.0.0.2", "10.0.0.1"}));
    // The probe notes its copier before its result is stored and announced, so the announcement
    // needs a wait of its own.
    EXPECT_TRUE(ServeUntil([&] { return !announced.empty(); }, std::chrono::seconds(2)));
    EXPECT_EQ(announced, std::vector<std::string>{"10.0.0.1 0"}) << "OFFLINE became ONLINE";
    EXPECT_EQ(Text("//copier[@ip='10.0.0.1']/status"), "ONLINE");

    // An interval of 0 takes a copier out of polling; the thread ends once both are out.
    ASSERT_EQ(first->get_Status(VARIANT_FALSE, 0, &status), S_OK);
    ASSERT_EQ(second->get_Status(VARIANT_FALSE, 0, &status), S_OK);
    EXPECT_TRUE(ServeUntil([&] { return !QVR::StatusPoller::Instance().IsRunning(); },
                           std::chrono::milliseconds(1500)));
    EXPECT_TRUE(ServeUntil([&] { return Text("//copierdata/status_thread/@threadhandle") == "0"; },
                           std::chrono::milliseconds(500)));
    // Counted only after the thread has ended, so any later growth would be a refresh that should
    // not happen. The count also serves as the baseline for the restart below.
    const std::size_t done = Refreshed().size();
    tessaly::com::waitServingApartment(1200);
    EXPECT_EQ(Refreshed().size(), done) << "nothing polled after the thread ended";

    ASSERT_EQ(first->get_Status(VARIANT_FALSE, 1, &status), S_OK);
    EXPECT_TRUE(QVR::StatusPoller::Instance().IsRunning()) << "polling starts again";
    EXPECT_TRUE(ServeUntil([&] { return Refreshed().size() > done; }, std::chrono::seconds(3)));
}

TEST_F(Polling, TheOverrideKnobReplacesTheCallersInterval) {
    const std::filesystem::path config = tessaly::os::installationFolder() / "casperon.config";
    // Written before the copier is bound and asked for its status, so the setting is in place when
    // the interval is decided.
    std::ofstream(config) << "<config><overrideStatusIntervalKnob>30</overrideStatusIntervalKnob></config>";
    const std::string guid = "{7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F}";
    ASSERT_NO_FATAL_FAILURE(Load(CopierXml("10.0.0.1", PageText("copier_utf8.xml"), "id=\"A1\"", {}, guid)));
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(Bind<NotedMirelto>("10.0.0.1", copier), S_OK);
    QvrCopierStatus status{};
    EXPECT_EQ(copier->get_Status(VARIANT_TRUE, -1, &status), S_OK);
    // Removed before the checks, because the file lies in the installation folder and not in the
    // test's own temporary one.
    std::filesystem::remove(config);
    EXPECT_EQ(status, qvrCopierStatusOnline);
    // The caller passed -1, yet the element carries the configured 30 and the polling thread runs.
    EXPECT_EQ(Text("//copier/status/@statuspollinginterval"), "30");
    EXPECT_TRUE(QVR::StatusPoller::Instance().IsRunning());
}

} // namespace
} // namespace mirelto
