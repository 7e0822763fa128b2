// The XML-page validator against the copier simulator (its description page over HTTPS with a self-signed
// certificate and over HTTP) and snmpd as each copier's agent: the outcomes as one table, the certificate
// pinned at the first validation, and the asynchronous form with its cookies, time-out and cancellation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "com/comobject.h"
#include "com/comptr.h"
#include "com/cookie.h"
#include "com/errorinfo.h"
#include "com/runtime.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "registry/registry.h"
#include "support/pellwick_fixture.h"
#include "support/validator_callback.h"
#include "testsupport/copier_sim.h"
#include "testsupport/peers.h"
#include "testsupport/process.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace {

namespace peers = tessaly::net::testing;
using namespace pellwick::testing;
using tessaly::testing::CopierSimulator;

// The driver an accepted page has to lead to. The fixture registers the same identifier as a
// string under XBSDK.Mirelto, so the two have to stay equal.
constexpr CLSID kMirelto{0x6949D4E8, 0x7DE0, 0x42D1, {0x8B, 0x53, 0xED, 0x99, 0x1D, 0xBE, 0x3C, 0xAD}};

// ExpectAcceptedAsDescribed compares the record with these attribute values and with the page byte
// for byte, so a change here needs the same change there.
const std::string kAccepted = R"(<copier halvern="open" halvernver="1" name="Copier One" sn="SN-X1" )"
                              R"(type="Model X" Location="Room 5"/>)";

// One copier of the suite: its address (also its name at the simulator), its page, its scripted replies
// and its agent (none: no agent answers).
struct Copier {
    // The key by which IndexOf finds the copier. It returns the first match, so each name has to
    // be used once.
    const char* what;
    std::string page;
    std::string replies = "[]";
    // A copier gets an agent with the default values unless its row says otherwise; std::nullopt
    // leaves its SNMP port without anyone to answer.
    std::optional<peers::AgentValues> agent = peers::AgentValues{};
};

peers::AgentValues WithoutMac() {
    peers::AgentValues values;
    values.mac.reset();
    return values;
}

// The position in the list decides the address, so a row put in the middle moves those after it.
// Tests look copiers up by name and are not affected; the few that write the first copier's
// address out use it only for calls with a null argument.
const std::vector<Copier>& Copiers() {
    static const std::vector<Copier> copiers = {
        {"accepted", kAccepted},
        {"halvern Open", R"(<copier halvern="Open" halvernver="1" name="a" sn="b" type="c"/>)"},
        {"no halvern", R"(<copier halvernver="1" name="a" sn="b" type="c"/>)"},
        {"not XML", "<html><body>Copier</body>"},
        {"halvernver 0 with a Location",
         R"(<copier halvern="open" halvernver="0" name="a" sn="b" type="c" Location="Room 9"/>)"},
        {"empty type", R"(<copier halvern="open" name="a" sn="b" type="" Location="Room 9"/>)"},
        {"port 443 refused", kAccepted},
        {"silent on both", kAccepted, R"([{"path": "/copier_xml.html", "silent": true, "times": "always"}])"},
        {"404 on both", kAccepted, R"([{"path": "/copier_xml.html", "status": 404, "times": "always"}])"},
        {"no SNMP agent", kAccepted, "[]", std::nullopt},
        {"no MAC address", kAccepted, "[]", WithoutMac()},
        {"no sn attribute", R"(<copier halvern="open" name="a" type="c"/>)"},
        {"404 on https only", kAccepted,
         R"([{"path": "/copier_xml.html", "scheme": "https", "status": 404}])"},
        {"slow page", kAccepted, R"([{"path": "/copier_xml.html", "delay": 1.0, "times": "always"}])"},
    };
    return copiers;
}

// Index 0 gets the address ending in 2 and index 13, the last row, the one ending in 15. The
// address ending in 1 stays free for the agents, which differ by port.
std::string AddressOf(std::size_t index) {
    return "127.0.0." + std::to_string(index + 2);
}

std::size_t IndexOf(std::string_view what) {
    for (std::size_t i = 0; i < Copiers().size(); ++i)
        if (what == Copiers()[i].what)
            return i;
    // A mistyped name fails the test at once instead of validating some other copier.
    throw std::out_of_range(std::string(what));
}

// A TCP port on the address that nothing listens on (bound, then let go).
int ClosedPort(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // Port 0 lets the system choose a free port, getsockname reads which one it was, and after the
    // close a connection to it is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t size = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    close(fd);
    return ntohs(where.sin_port);
}

class XmlValidator : public ::testing::Test {
protected:
    // Builds the shared world once for the suite. It runs again for InFlightAtTheEnd, which
    // inherits it, and TearDownTestSuite empties agents_ and simulator_ in between. A failed
    // assertion in RegisterLibraries does not stop the steps that follow it.
    static void SetUpTestSuite() {
        const auto folder = Scratch("xml_validator");
        // One log for the whole suite; the event log test reads this file back.
        setenv("TESSALY_EVENTLOG", (folder / "events.jsonl").c_str(), 1);
        RegisterLibraries();
        WriteClassesValue("XBSDK.Mirelto\\CLSID", "{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}");
        std::vector<std::string> names;
        for (std::size_t i = 0; i < Copiers().size(); ++i)
            names.push_back(AddressOf(i));
        simulator_ = std::make_unique<CopierSimulator>(folder / "sim", names);
        std::vector<std::pair<std::string, int>> map;
        for (std::size_t i = 0; i < Copiers().size(); ++i) {
            const Copier& copier = Copiers()[i];
            const auto page = folder / ("page" + std::to_string(i) + ".xml");
            // Binary, because an accepted record is compared with the page byte for byte. The
            // temporary stream is closed before the simulator is given the path.
            std::ofstream(page, std::ios::binary) << copier.page;
            simulator_->page(names[i], page);
            simulator_->script(names[i], copier.replies);
            // The port is mapped even when no agent is started on it, so that a copier without one
            // is asked at a port of the test's own and simply gets no answer.
            const int port = peers::freeUdpPort();
            if (copier.agent) {
                peers::AgentValues values = *copier.agent;
                // Differs from the Location values of the pages, Room 5 and Room 9, so a test can
                // tell which source filled the record.
                values.sysLocation = peers::text("SNMP room");
                agents_.push_back(std::make_unique<peers::SnmpAgent>(folder, "127.0.0.1", port, values));
            }
            map.emplace_back(names[i], port);
        }
        MapAgents(map);
        // Comes after the simulator is built, because it edits the endpoint map the simulator
        // gives.
        RefuseHttps(AddressOf(IndexOf("port 443 refused")));
    }
    static void TearDownTestSuite() {
        agents_.clear();
        simulator_.reset();
    }
    void SetUp() override {
        // Rewritten for each test, so a configuration left by the one before has no effect here.
        WriteConfig();
        // S_OK and not S_FALSE: the latter would mean that COM was still initialised on this
        // thread, from a test that did not uninitialise it.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(validator_.CoCreateInstance(CLSID_XmlValidator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // A second interface on the same object, not a second validator. Both pointers have to be
        // released before the object can go.
        asynchronous_ = validator_.p;
        ASSERT_TRUE(asynchronous_);
    }
    void TearDown() override {
        // The interface pointers go before CoUninitialize, while COM is still there for them.
        // Releasing is harmless for a test that has already let them go, since the pointers are
        // then null.
        asynchronous_.Release();
        validator_.Release();
        CoUninitialize();
    }

    static void WriteConfig() {
        WriteCasperonConfig("<ping><timeout>500</timeout></ping><snmp><valquerytimeout>1000</valquerytimeout>"
                            "</snmp><http><timeout>2500</timeout></http>");
    }

    // The copier's port 443 leads to a port nobody listens on.
    static void RefuseHttps(const std::string& name) {
        // Finds the copier's entry for port 443 and swaps its target. An entry that reads key,
        // loopback port 5000 and a semicolon keeps its key and its semicolon and gets the copier's
        // own address with a closed port.
        std::string map = simulator_->endpoints();
        const std::string key = name + ":443=";
        const auto at = map.find(key);
        ASSERT_NE(at, std::string::npos);
        // The last entry may have no semicolon after it; the replacement then runs to the end of
        // the map.
        const auto end = map.find(';', at);
        map.replace(at, (end == std::string::npos ? map.size() : end) - at,
                    key + name + ":" + std::to_string(ClosedPort(name)));
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", map.c_str(), 1);
    }

    // The requests the copier received, as "scheme path".
    static std::vector<std::string> RequestsOf(const std::string& address, std::size_t from = 0) {
        // The simulator's list grows through the whole suite. A test notes its size before it
        // starts and passes that as from, which leaves out the requests of earlier tests.
        std::vector<std::string> seen;
        const auto all = simulator_->requests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].copier == address)
                seen.push_back(all[i].scheme + " " + all[i].path);
        return seen;
    }

    // The reference is kept by held; the returned pointer serves only to reach the test's own
    // methods and is good for as long as held keeps the object.
    CComObject<ValidatorCallback>* MakeCallback(CComPtr<IValidatorCallback>& held) {
        CComObject<ValidatorCallback>* made = nullptr;
        EXPECT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
        held = made;
        return made;
    }

    static inline std::unique_ptr<CopierSimulator> simulator_;
    static inline std::vector<std::unique_ptr<peers::SnmpAgent>> agents_;
    CComPtr<IValidator> validator_;
    CComQIPtr<IValidatorAsync> asynchronous_;
};

void ExpectAcceptedAsDescribed(const ValidationRecord& record) {
    // The assertions in this helper end the helper, not the test that calls it. They guard the
    // lines below: without a valid record, copierClsid could not be followed.
    ASSERT_TRUE(QVR::IsValidationRecordValid(&record));
    EXPECT_EQ(*record.copierClsid, kMirelto);
    ASSERT_NE(record.validatorClsid, nullptr);
    EXPECT_EQ(*record.validatorClsid, CLSID_XmlValidator);
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(Text(record.name), "Copier One");
    EXPECT_EQ(Text(record.serialNumber), "SN-X1");
    EXPECT_EQ(Text(record.model), "Model X");
    EXPECT_EQ(Text(record.location), "Room 5");
    EXPECT_EQ(Text(record.macAddress), "001A2B3C4D00");
    // The page's bytes, two zero bytes, and one byte more.
    ASSERT_EQ(record.textLength, kAccepted.size() + 3);
    // Reads that many bytes from the record, so it relies on the length check before it. The text
    // is the page in its own encoding here, whereas the error entries are kept as UTF-16.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.text), kAccepted.size()), kAccepted);
    EXPECT_EQ(record.text[kAccepted.size()], 0);
    EXPECT_EQ(record.text[kAccepted.size() + 1], 0);
}

// What one refused validation has to leave: the call's result, the record's status, the codes of
// its entries in order, and the requests the copier saw, also in order.
struct Row {
    const char* what;
    HRESULT result;
    short status;
    std::vector<std::string> codes;
    std::vector<std::string> requests;
};

TEST_F(XmlValidator, TheOutcomesOfTheCopiersAsATable) {
    const std::string https = "https /copier_xml.html", http = "http /copier_xml.html";
    // The requests show how far each validation got. Without an agent the page is not asked for at
    // all, so SNMP comes first. A 404 or silence over https leads to a second try over http, a
    // refused port does not. Only silence makes the call itself fail, with one entry for each of
    // the two tries. A page without sn is refused with no entry to say why.
    const std::vector<Row> rows = {
        {"halvern Open", S_FALSE, -1, {"0x8215070a"}, {https}},
        {"no halvern", S_FALSE, 0, {"0x8215110c"}, {https}},
        {"not XML", S_FALSE, 0, {"0x8215070c"}, {https}},
        {"port 443 refused", S_FALSE, -1, {"0x8215070e"}, {}},
        {"silent on both", hr(0x82151109), 0, {"0x82151109", "0x82151109"}, {https, http}},
        {"404 on both", S_FALSE, 0, {"0x8215070e"}, {https, http}},
        {"no SNMP agent", S_FALSE, -1, {"0x82150715"}, {}},
        {"no MAC address", S_FALSE, -1, {"0x82150710", "0x8215070b"}, {https}},
        {"no sn attribute", S_FALSE, 0, {}, {https}},
    };
    for (const Row& row : rows) {
        const std::string address = AddressOf(IndexOf(row.what));
        // Taken in each turn, so that the row's requests are counted from here.
        const std::size_t before = simulator_->requests().size();
        ValidationRecord record{};
        EXPECT_EQ(validator_->Validate(address.c_str(), nullptr, &record), row.result) << row.what;
        EXPECT_FALSE(QVR::IsValidationRecordValid(&record)) << row.what;
        EXPECT_EQ(record.status, row.status) << row.what;
        EXPECT_EQ(EntryCodes(record), row.codes) << row.what << ": " << RecordXml(record);
        EXPECT_EQ(RequestsOf(address, before), row.requests) << row.what;
        QVR::FreeValidationRecord(&record);
    }
}

// The steps before the page: the SNMP session, the model check; and the driver the page leads to.
TEST_F(XmlValidator, TheSessionTheModelAndTheDriverRefuseAsTheirRowsSay) {
    const std::string address = AddressOf(IndexOf("accepted"));
    // Validates the accepted copier again under one changed condition each time, so a refusal can
    // come only from that change. Each change is taken back before the next, or the validation
    // would stop at the earlier step.
    const auto refused = [&](const char* what, short status, const std::vector<std::string>& codes) {
        ValidationRecord record{};
        EXPECT_EQ(validator_->Validate(address.c_str(), nullptr, &record), S_FALSE) << what;
        EXPECT_FALSE(QVR::IsValidationRecordValid(&record)) << what;
        EXPECT_EQ(record.status, status) << what;
        EXPECT_EQ(EntryCodes(record), codes) << what << ": " << RecordXml(record);
        QVR::FreeValidationRecord(&record);
    };
    // This file has no ping and no http part and half the usual query time-out; the agent is the
    // one the other tests reach.
    WriteCasperonConfig("<snmp><valquerytimeout>500</valquerytimeout></snmp>");
    refused("the session does not start", 0, {"0x8215020a"});
    WriteConfig();
    const std::string patternKey = "CLSID\\{50B1DFFE-BD7A-44C8-8CBF-9BA978B8D8AC}\\NotValidatedType";
    // The pattern fits the model the agent reports, Model A copier, and not the Model X of the
    // page: the check works on the SNMP value and does not wait for the page.
    WriteClassesValue(patternKey, "Model A");
    // This code has its top bit clear, unlike the other entries, so as an HRESULT it does not
    // count as a failure.
    refused("a model not validated", 0, {"0x4215070d"});
    WriteClassesValue(patternKey, "");
    RegDeleteTree(HKEY_CLASSES_ROOT, u"XBSDK.Mirelto");
    refused("no driver for CopierProgID", -1, {"0x8215110d"});
    // The ProgID is registered once for the suite, so later tests would find no driver without
    // this line.
    WriteClassesValue("XBSDK.Mirelto\\CLSID", "{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}");
}

// Which reasons also go to the event log: the scan feature switched off does, a page without it does not.
TEST_F(XmlValidator, OnlyTheReasonsTheRowsReportReachTheEventLog) {
    // Reads the whole file anew at each call. The log is shared by the suite, so a text that must
    // be absent must not have been written by an earlier test either.
    const auto logged = [](const std::string& text) {
        std::ifstream in(Scratch("xml_validator") / "events.jsonl");
        const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return all.find(text) != std::string::npos;
    };
    for (const char* what : {"halvern Open", "no halvern"}) {
        ValidationRecord record{};
        validator_->Validate(AddressOf(IndexOf(what)).c_str(), nullptr, &record);
        QVR::FreeValidationRecord(&record);
    }
    EXPECT_TRUE(logged("Device " + AddressOf(IndexOf("halvern Open")) +
                       " does not have the Halvern feature installed and or enabled."));
    EXPECT_FALSE(
        logged("Device at IP " + AddressOf(IndexOf("no halvern")) + " has invalid copier xml file."));
}

TEST_F(XmlValidator, AnAcceptedCopierIsDescribedByItsPage) {
    const std::string address = AddressOf(IndexOf("accepted"));
    const std::size_t before = simulator_->requests().size();
    ValidationRecord record{};
    ASSERT_EQ(validator_->Validate(address.c_str(), nullptr, &record), S_OK) << RecordXml(record);
    // Reads on after the assertion above, which leaves the test if the validation was refused and
    // shows the entries as the reason.
    ExpectAcceptedAsDescribed(record);
    // Pinned at this first validation, then asked once more; nothing over http.
    EXPECT_EQ(RequestsOf(address, before), std::vector<std::string>{"https /copier_xml.html"});
    // The pin is kept under the plain address, without scheme or port, and equals the fingerprint
    // of the simulator's certificate.
    EXPECT_EQ(tessaly::net::http::CertificatePins::instance().pinned(address),
              simulator_->copier(address).fingerprint);
    QVR::FreeValidationRecord(&record);
}

TEST_F(XmlValidator, ThePageVersionAndTypeDecideWhatSnmpFillsIn) {
    struct Case {
        const char* what;
        std::string model, location;
    };
    // The first page has a Location, Room 9, but with halvernver 0 the agent's SNMP room is taken,
    // while type c still gives the model. The second has an empty type, so the model too comes
    // from the agent. The name is the page's in both.
    for (const Case& c : {Case{"halvernver 0 with a Location", "c", "SNMP room"},
                          Case{"empty type", "Model A copier", "SNMP room"}}) {
        ValidationRecord record{};
        ASSERT_EQ(validator_->Validate(AddressOf(IndexOf(c.what)).c_str(), nullptr, &record), S_OK)
            << c.what << ": " << RecordXml(record);
        EXPECT_EQ(Text(record.model), c.model) << c.what;
        EXPECT_EQ(Text(record.location), c.location) << c.what;
        EXPECT_EQ(Text(record.name), "a") << c.what;
        QVR::FreeValidationRecord(&record);
    }
}

// The pin made at the first validation is saved: a new process finds it and is accepted; a new
// certificate at the same address is refused with no attempt over http://.
TEST_F(XmlValidator, APinOutlivesItsProcessAndANewCertificateIsRefused) {
    const std::string address = AddressOf(IndexOf("accepted"));
    ValidationRecord record{};
    // Makes sure that the pin exists even when this test runs alone. The count is taken
    // afterwards, so only the probe's request is in the list.
    ASSERT_EQ(validator_->Validate(address.c_str(), nullptr, &record), S_OK) << RecordXml(record);
    QVR::FreeValidationRecord(&record);
    const std::size_t before = simulator_->requests().size();
    const auto probe = tessaly::testing::runProcess({PELLWICK_VALIDATE_PROBE, "XBSDK.XmlValidator", address});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // The three parts are the pin found before the probe validated, S_OK, and the record's status
    // 0.
    EXPECT_EQ(probe.out, "pinned 0x00000000 0\n");
    EXPECT_EQ(RequestsOf(address, before), std::vector<std::string>{"https /copier_xml.html"});

    // The same address served with a new certificate.
    const std::string endpoints = simulator_->endpoints();
    {
        CopierSimulator renewed(Scratch("xml_validator") / "renewed", {address});
        // With equal fingerprints the old pin would fit and the refusal below would prove nothing.
        ASSERT_NE(renewed.copier(address).fingerprint, simulator_->copier(address).fingerprint);
        ValidationRecord refused{};
        EXPECT_EQ(validator_->Validate(address.c_str(), nullptr, &refused), S_FALSE);
        EXPECT_FALSE(QVR::IsValidationRecordValid(&refused));
        EXPECT_EQ(refused.status, -1);
        EXPECT_EQ(EntryCodes(refused), (std::vector<std::string>{"0x80072f0d", "0x8215070e"}))
            << RecordXml(refused);
        // The refusal comes before any request is sent: the page is asked for neither over https
        // nor, as a way out, over http.
        EXPECT_TRUE(renewed.requests().empty());
        QVR::FreeValidationRecord(&refused);
    }
    setenv("TESSALY_TEST_HTTP_ENDPOINTS", endpoints.c_str(), 1);
    // Needed again because RefuseHttps edits the whole map: with the plain endpoints restored,
    // port 443 of that copier would answer in later tests.
    RefuseHttps(AddressOf(IndexOf("port 443 refused")));
}

TEST_F(XmlValidator, A404OverHttpsLeadsToTheHttpPage) {
    const std::string address = AddressOf(IndexOf("404 on https only"));
    const std::size_t before = simulator_->requests().size();
    ValidationRecord record{};
    ASSERT_EQ(validator_->Validate(address.c_str(), nullptr, &record), S_OK) << RecordXml(record);
    // The same checks as for a page that came over https: the scheme leaves no trace in the
    // record.
    ExpectAcceptedAsDescribed(record);
    EXPECT_EQ(RequestsOf(address, before),
              (std::vector<std::string>{"https /copier_xml.html", "http /copier_xml.html"}));
    QVR::FreeValidationRecord(&record);
}

TEST_F(XmlValidator, AddressesThatAreNoIPv4AddressAreNeverPinged) {
    // The model check comes first: no agent answers for a host name.
    for (const char* address : {"255.255.255.255", "copier.example"}) {
        ValidationRecord record{};
        EXPECT_EQ(validator_->Validate(address, nullptr, &record), S_FALSE) << address;
        EXPECT_EQ(record.status, -1) << address;
        QVR::FreeValidationRecord(&record);
    }
    // Without a record to fill, the call fails with E_POINTER even for an address that has a
    // copier.
    EXPECT_EQ(validator_->Validate("127.0.0.2", nullptr, nullptr), E_POINTER);
}

TEST_F(XmlValidator, ErrorInfoIsSupportedForTheTwoValidatorInterfacesOnly) {
    CComQIPtr<ISupportErrorInfo> support(validator_);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValidator), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValidatorAsync), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

TEST_F(XmlValidator, AnAsynchronousFirstValidationPinsTheCertificateAndReportsOnceWithItsCookie) {
    const std::string address = AddressOf(IndexOf("accepted"));
    auto& pins = tessaly::net::http::CertificatePins::instance();
    // Earlier tests in this process may have pinned the address. Without the pin removed, the
    // check at the end could pass on the old one.
    pins.unpin(address);
    const std::size_t before = simulator_->requests().size();
    CComPtr<IValidatorCallback> held;
    auto* callback = MakeCallback(held);
    LONG cookie = 0;
    ASSERT_EQ(asynchronous_->ValidateAsync(address.c_str(), nullptr, held, &cookie), S_OK);
    EXPECT_GT(cookie, 0);
    // Returns as soon as the first answer is there; the 20 seconds are only the limit for a run in
    // which none comes.
    const auto& answers = callback->Wait(std::chrono::seconds(20));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cookie, cookie);
    EXPECT_EQ(answers[0].address, address);
    ExpectAcceptedAsDescribed(answers[0].record);
    // Only http:// for the page of the asynchronous form; the certificate pinned as Validate pins it.
    EXPECT_EQ(RequestsOf(address, before), std::vector<std::string>{"http /copier_xml.html"});
    EXPECT_TRUE(pins.matches(address, simulator_->copier(address).fingerprint));
    EXPECT_EQ(asynchronous_->Cancel(cookie), E_FAIL); // completed: no longer registered
    // Leaves time for a second report, which would make the list longer than one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(callback->Wait(std::chrono::milliseconds(0)).size(), 1u);
}

TEST_F(XmlValidator, AnUnreachableCopierIsReportedBeforeTheCallReturns) {
    CComPtr<IValidatorCallback> held;
    // Starts at 5, so the 0 after the call is known to have been written by it.
    LONG cookie = 5;
    for (const char* address : {"copier.example", "255.255.255.255"}) {
        // A new callback for each address, so the list of answers starts empty and the check for
        // one answer holds in both turns.
        auto* callback = MakeCallback(held);
        EXPECT_EQ(asynchronous_->ValidateAsync(address, nullptr, held, &cookie), S_FALSE) << address;
        EXPECT_EQ(cookie, 0);
        // A wait of 0 ms finds only what is already there. With the thread check below it shows
        // that the report was made on the calling thread, inside ValidateAsync.
        const auto& answers = callback->Wait(std::chrono::milliseconds(0));
        ASSERT_EQ(answers.size(), 1u) << address;
        EXPECT_EQ(answers[0].cookie, 0);
        EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
        EXPECT_EQ(answers[0].record.status, -1);
        EXPECT_EQ(EntryCodes(answers[0].record), (std::vector<std::string>{"0x8215110a", "0x8215110b"}));
    }
    EXPECT_EQ(asynchronous_->ValidateAsync("127.0.0.2", nullptr, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(asynchronous_->ValidateAsync("127.0.0.2", nullptr, held, nullptr), E_POINTER);
}

TEST_F(XmlValidator, ATimedOutValidationReportsOnceAndIsCancelledWithoutASecondReport) {
    const std::string address = AddressOf(IndexOf("silent on both"));
    CComPtr<IValidatorCallback> held;
    auto* callback = MakeCallback(held);
    LONG cookie = 0;
    ASSERT_EQ(asynchronous_->ValidateAsync(address.c_str(), nullptr, held, &cookie), S_OK);
    const auto& answers = callback->Wait(std::chrono::milliseconds(0)); // reported before the call returned
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cookie, cookie);
    // One entry, where the table expects two from Validate for the same copier.
    EXPECT_EQ(EntryCodes(answers[0].record), std::vector<std::string>{"0x82151109"});
    // Unlike a completed validation, one that timed out is still registered after its report, so
    // the first Cancel finds it and the second does not.
    EXPECT_EQ(asynchronous_->Cancel(cookie), S_OK);
    EXPECT_EQ(asynchronous_->Cancel(cookie), E_FAIL);
    // Time for the cancelled job to report a second time, if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(callback->Wait(std::chrono::milliseconds(0)).size(), 1u);
}

TEST_F(XmlValidator, AValidationCancelledBeforeItsPageCameNeverReports) {
    const std::string address = AddressOf(IndexOf("slow page"));
    const std::size_t before = simulator_->requests().size();
    CComPtr<IValidatorCallback> held;
    auto* callback = MakeCallback(held);
    // Nothing else in the process takes a cookie meanwhile: the job takes the next one.
    const LONG expected = tessaly::com::nextCookie() + 1;
    // Written by the caller's thread and read here, hence atomic. The starting values differ from
    // what a successful call leaves, so a call that never ran would show.
    std::atomic<LONG> cookie{0};
    std::atomic<HRESULT> result{E_UNEXPECTED};
    // The call runs on a thread of its own, so this one can cancel while it may still be under
    // way. COM is initialised there separately, as each thread has to do it for itself.
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        LONG given = 0;
        result = asynchronous_->ValidateAsync(address.c_str(), nullptr, held, &given);
        cookie = given;
        CoUninitialize();
    });
    // The request is on its way and the copier answers a second later.
    ASSERT_TRUE(simulator_->waitForRequests(before + 1, std::chrono::seconds(10)));
    // Uses the predicted cookie, because the caller's thread may not have received its own yet.
    EXPECT_EQ(asynchronous_->Cancel(expected), S_OK);
    caller.join();
    // A cancellation does not change what the call returns: it still gives S_OK and the cookie.
    EXPECT_EQ(result.load(), S_OK);
    EXPECT_EQ(cookie.load(), expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past the copier's answer
    EXPECT_TRUE(callback->Wait(std::chrono::milliseconds(0)).empty());
    EXPECT_EQ(asynchronous_->Cancel(expected), E_FAIL);
}

// Released while the completions check their pages and report: each job keeps the validator until it
// has reported.
TEST_F(XmlValidator, AValidatorReleasedWhileItsCompletionsRunStillReports) {
    const std::string address = AddressOf(IndexOf("accepted"));
    CComPtr<IValidatorCallback> held;
    auto* callback = MakeCallback(held);
    // Holds each report back for 300 ms, so the validator is released while jobs are still at
    // work.
    callback->SetDelay(std::chrono::milliseconds(300));
    std::vector<LONG> cookies(3);
    for (LONG& cookie : cookies)
        ASSERT_EQ(asynchronous_->ValidateAsync(address.c_str(), nullptr, held, &cookie), S_OK);
    asynchronous_.Release();
    validator_.Release();
    // Wait alone would return at the first answer; this one needs all three before the list is
    // read.
    ASSERT_TRUE(callback->WaitFor(cookies.size(), std::chrono::seconds(20)));
    const auto& answers = callback->Wait(std::chrono::milliseconds(0));
    std::vector<LONG> reported;
    for (const auto& answer : answers) {
        reported.push_back(answer.cookie);
        ExpectAcceptedAsDescribed(answer.record);
    }
    // The jobs may report in any order. The cookies were handed out in rising order, so the sorted
    // reports have to equal them.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, cookies);
}

// The process that holds the validator manager ends while the manager's validation still runs: waiting for
// a copier that never answers, or in the answer to a caller that never returns (a call into an apartment the
// ending thread no longer serves). It ends within the bound its libraries' ends wait for their workers,
// cleanly.
struct InFlight {
    // A name from Copiers, looked up with IndexOf.
    const char* copier;
    bool blocking; // the answer comes, and never returns
};

void PrintTo(const InFlight& row, std::ostream* out) {
    *out << row.copier << (row.blocking ? ", answer never returns" : "");
}

// Derives from the fixture to use the same copiers, agents and registration, and adds only the
// row.
class InFlightAtTheEnd : public XmlValidator, public ::testing::WithParamInterface<InFlight> {};

TEST_P(InFlightAtTheEnd, TheProcessEndsWithinItsBound) {
    // With an HTTP time-out of 120000 instead of 2500, the silent copier's request is meant to be
    // still open when the process is told to end, and not to have timed out by itself.
    WriteCasperonConfig("<ping><timeout>500</timeout></ping><snmp><valquerytimeout>1000</valquerytimeout>"
                        "</snmp><http><timeout>120000</timeout></http>");
    const auto folder = tessaly::os::installationFolder();
    const auto probe = folder / "pellwick_in_flight_probe";
    // The probe runs from a copy in the folder where casperon.config was just written, and
    // replaces a copy left by an earlier case.
    std::filesystem::copy_file(PELLWICK_IN_FLIGHT_PROBE, probe,
                               std::filesystem::copy_options::overwrite_existing);
    const auto end = folder / "end-now";
    // The appearance of this file is the sign to end, so one left from an earlier case has to go
    // before the probe starts.
    std::filesystem::remove(end);
    const std::string address = AddressOf(IndexOf(GetParam().copier));
    const std::size_t before = simulator_->requests().size();
    std::vector<std::string> argv{probe.string(), address, end.string()};
    if (GetParam().blocking)
        argv.push_back("blocking");
    tessaly::testing::Subprocess process(argv);
    EXPECT_EQ(process.readLine(std::chrono::seconds(30)), "started 0x00000000");
    // Waits until the validation is truly in flight: in the blocking case until the probe says
    // that the answer has reached it, otherwise until the copier has seen a request for its page
    // over either scheme.
    if (GetParam().blocking) {
        EXPECT_EQ(process.readLine(std::chrono::seconds(60)), "answered");
    } else {
        const auto asked = [&] {
            const auto seen = RequestsOf(address, before);
            return std::find(seen.begin(), seen.end(), "http /copier_xml.html") != seen.end() ||
                   std::find(seen.begin(), seen.end(), "https /copier_xml.html") != seen.end();
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!asked() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(asked()) << "the copier's page was never asked";
    }
    // Creates the empty file and closes it at once. The braces matter: with round brackets the
    // line would declare a new stream named end.
    std::ofstream{end};
    const auto ending = std::chrono::steady_clock::now();
    // The limit lies well above the 15 seconds allowed below, so an end that is merely late is
    // told apart from one that never comes.
    const auto result = process.finish(std::chrono::seconds(40));
    const auto took = std::chrono::steady_clock::now() - ending;
    WriteConfig();
    EXPECT_FALSE(result.timedOut) << "the process did not end";
    EXPECT_LT(took, std::chrono::seconds(15)) << "the end waited past its bound";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The lines read above are already taken out. For the silent copier, a report that came after
    // all would be left over here.
    EXPECT_EQ(result.out, "") << "an answer came that the case does not wait for";
}

INSTANTIATE_TEST_SUITE_P(Validations, InFlightAtTheEnd,
                         ::testing::Values(InFlight{"silent on both", false}, InFlight{"accepted", true}),
                         [](const ::testing::TestParamInfo<InFlight>& row) {
                             // A test name may hold letters and digits but no spaces or commas, so
                             // the text from PrintTo cannot serve. The two names have to differ.
                             return row.param.blocking ? std::string("AnswerNeverReturns")
                                                       : std::string("SilentCopier");
                         });

} // namespace
