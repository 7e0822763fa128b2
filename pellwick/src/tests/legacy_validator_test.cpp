// The legacy SNMP validator against snmpd as copiers' agents on loopback addresses, each reached through a
// relay that sees what the validator asks: the outcomes as one table, the asynchronous form with its
// cookies, a cancellation while the record is being filled, and an address that answers no ping.
#include <gtest/gtest.h>

#include <memory>

#include "com/bstr.h"
#include "com/comptr.h"
#include "com/cookie.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "snmp/mib_objects.h"
#include "support/pellwick_fixture.h"
#include "support/udp_relay.h"
#include "support/validator_callback.h"
#include "testsupport/netns.h"
#include "testsupport/peers.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace {

namespace peers = tessaly::net::testing;
using namespace pellwick;
using namespace pellwick::testing;

// The driver CLSID that an accepted record must carry as its copier; ExpectAccepted compares
// against it.
constexpr CLSID kCprCgr{0x144F3B7A, 0xA5DA, 0x4C99, {0x96, 0xD6, 0x70, 0x0E, 0x4E, 0x88, 0x8E, 0x61}};
// The object identifier of the device description column in the form the relay counts by, so that
// a test can tell whether the device table was asked at all.
const std::vector<std::uint32_t> kColumn(kHrDeviceDescr.begin(), kHrDeviceDescr.end());

// Ten device descriptions with the one given at the second place.
std::vector<peers::AgentValue> TenWith(const std::string& second) {
    std::vector<peers::AgentValue> devices;
    // The index runs from 1, as the entries of the table do: TenWith("halvern") gives "Device 1",
    // "halvern", "Device 3" and so on up to "Device 10".
    for (int i = 1; i <= 10; ++i)
        devices.push_back(peers::text(i == 2 ? second : "Device " + std::to_string(i)));
    return devices;
}

// One row of the table: what the agent behind the address answers, and the return value, validity,
// status and entry codes that Validate must produce from it.
struct Copier {
    const char* what;
    std::string address;
    peers::AgentValues values;
    HRESULT result;
    bool valid;
    short status;
    // Compared as a whole, so both the number of the entries and their order count.
    std::vector<std::string> codes;
};

// Built afresh at each call. The suite's setup and the table test pair its rows with the relays by
// position, so the order must not depend on the call. The first two rows are also used by address
// in later tests, and the cancellation test takes the first relay for 127.0.0.31.
std::vector<Copier> Copiers() {
    std::vector<Copier> copiers;
    peers::AgentValues halvern; // hrDeviceDescr.2 is "Halvern"
    copiers.push_back({"Halvern at index 2", "127.0.0.31", halvern, S_OK, true, 0, {}});
    peers::AgentValues lower;
    // Differs from the accepted row by the case of one letter; together with "Halvern 2" below it
    // shows that neither another case nor a longer text passes for the name.
    lower.hrDevices = TenWith("halvern");
    copiers.push_back({"halvern in lower case", "127.0.0.32", lower, S_FALSE, false, 0, {"0x8215070e"}});
    peers::AgentValues suffix;
    suffix.hrDevices = TenWith("Halvern 2");
    copiers.push_back({"Halvern 2", "127.0.0.33", suffix, S_FALSE, false, 0, {"0x8215070e"}});
    peers::AgentValues two;
    // Here the second place exists but holds "Scanner", and the short table adds a code of its own
    // in front of the one the two rows above get.
    two.hrDevices = {peers::text("Varno printer"), peers::text("Scanner")};
    copiers.push_back(
        {"two entries only", "127.0.0.34", two, S_FALSE, false, 0, {"0x82150710", "0x8215070e"}});
    peers::AgentValues noMac;
    // Empties the optional value, so the agent has no MAC address to give. This is the row that
    // ends with status -1; the other refusals of the table leave 0.
    noMac.mac.reset();
    copiers.push_back(
        {"no ifPhysAddress.1", "127.0.0.35", noMac, S_FALSE, false, -1, {"0x82150710", "0x8215070b"}});
    peers::AgentValues model;
    model.sysDescr = peers::text("Varno KV-RP30 copier");
    copiers.push_back(
        {"sysDescr of a model not validated", "127.0.0.36", model, S_FALSE, false, 0, {"0x4215070d"}});
    return copiers;
}

class LegacyValidator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TESSALY_EVENTLOG", (Scratch("legacy") / "events.jsonl").c_str(), 1);
        RegisterLibraries();
        std::vector<std::pair<std::string, int>> map;
        for (const Copier& copier : Copiers()) {
            const int port = peers::freeUdpPort();
            agents_.push_back(
                std::make_unique<peers::SnmpAgent>(Scratch("legacy"), "127.0.0.1", port, copier.values));
            relays_.push_back(std::make_unique<UdpRelay>(port));
            map.emplace_back(copier.address, relays_.back()->port());
        }
        MapAgents(map);
    }
    static void TearDownTestSuite() {
        // The relays go first, because they pass their traffic on to the agents' ports.
        relays_.clear();
        agents_.clear();
    }
    void SetUp() override {
        // Written before the validator is created, and again for each test, so that a test starts
        // from the same timeouts.
        WriteCasperonConfig(
            "<ping><timeout>500</timeout></ping><snmp><valquerytimeout>2000</valquerytimeout></snmp>");
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(validator_.CoCreateInstance(CLSID_SnmpValidatorLgcy, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    void TearDown() override {
        // The interface must be let go while COM is still initialised on this thread, hence before
        // CoUninitialize.
        validator_.Release();
        CoUninitialize();
    }

    // Both lists run parallel to the rows of Copiers(): agent i and relay i serve row i for the
    // whole suite.
    static inline std::vector<std::unique_ptr<peers::SnmpAgent>> agents_;
    static inline std::vector<std::unique_ptr<UdpRelay>> relays_;
    CComPtr<IValidator> validator_;
};

void ExpectAccepted(const ValidationRecord& record) {
    // A failed ASSERT leaves this helper but not the test that called it. It stands first because
    // the next line dereferences the copier's CLSID.
    ASSERT_TRUE(QVR::IsValidationRecordValid(&record));
    EXPECT_EQ(*record.copierClsid, kCprCgr);
    ASSERT_NE(record.validatorClsid, nullptr);
    EXPECT_EQ(*record.validatorClsid, CLSID_SnmpValidatorLgcy);
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(Text(record.name), "copier1");
    EXPECT_EQ(Text(record.model), "Model A copier");
    EXPECT_EQ(Text(record.location), "2nd floor");
    EXPECT_EQ(Text(record.serialNumber), "SN0001");
    EXPECT_EQ(Text(record.macAddress), "001A2B3C4D00");
}

TEST_F(LegacyValidator, TheOutcomesOfTheDevicesAsATable) {
    const auto copiers = Copiers();
    for (std::size_t i = 0; i < copiers.size(); ++i) {
        const Copier& c = copiers[i];
        // The relay's count runs on through all tests of the suite, so the check below needs the
        // value from before this validation rather than zero.
        const std::size_t tableAsked = relays_[i]->count(kColumn);
        ValidationRecord record{};
        EXPECT_EQ(validator_->Validate(c.address.c_str(), nullptr, &record), c.result) << c.what;
        EXPECT_EQ(QVR::IsValidationRecordValid(&record), c.valid) << c.what;
        // A refused record also has a CLSID to point to, so callers may test its value without
        // first testing the pointer.
        ASSERT_NE(record.copierClsid, nullptr) << c.what;
        EXPECT_EQ(record.status, c.status) << c.what;
        EXPECT_EQ(EntryCodes(record), c.codes) << c.what << ": " << RecordXml(record);
        if (c.valid) {
            ExpectAccepted(record);
            // The record of this validator carries no description text, unlike that of the
            // web-service validator.
            EXPECT_EQ(record.textLength, 0u);
        }
        if (c.codes == std::vector<std::string>{"0x4215070d"}) { // declined before the device table is asked
            EXPECT_EQ(relays_[i]->count(kColumn), tableAsked) << c.what;
        }
        QVR::FreeValidationRecord(&record);
    }
}

// Separates two kinds of bad input: an address that is text but no IPv4 address gives S_FALSE with
// a filled record, whereas an empty address or a null record gives E_INVALIDARG.
TEST_F(LegacyValidator, AnAddressThatIsNoIPv4AddressStopsAtOnce) {
    ValidationRecord record{};
    EXPECT_EQ(validator_->Validate("300.1.1.1", nullptr, &record), S_FALSE);
    EXPECT_EQ(record.status, -1);
    EXPECT_EQ(EntryCodes(record), std::vector<std::string>{"0x8215110a"});
    QVR::FreeValidationRecord(&record);
    EXPECT_EQ(validator_->Validate("", nullptr, &record), E_INVALIDARG);
    EXPECT_EQ(validator_->Validate("127.0.0.31", nullptr, nullptr), E_INVALIDARG);

    // Asynchronously: the answer comes on the caller's thread before the call returns, with cookie 0.
    CComQIPtr<IValidatorAsync> asynchronous(validator_);
    CComObject<ValidatorCallback>* made = nullptr;
    ASSERT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
    // CreateInstance hands out an object without a reference, as in ATL; this pointer takes the
    // first one. The raw pointer beside it stays usable as long as this one lives.
    const CComPtr<IValidatorCallback> callback(made);
    // Starts at a value other than 0, so that the check below proves that the call wrote the
    // cookie.
    LONG cookie = 77;
    EXPECT_EQ(asynchronous->ValidateAsync("300.1.1.1", nullptr, callback, &cookie), S_FALSE);
    EXPECT_EQ(cookie, 0);
    // No time to wait is needed, since the answer must already be there when ValidateAsync
    // returns.
    const auto& answers = made->Wait(std::chrono::milliseconds(0));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cookie, 0);
    EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
    EXPECT_EQ(answers[0].record.status, -1);
    EXPECT_EQ(EntryCodes(answers[0].record), std::vector<std::string>{"0x8215110a"});
    EXPECT_EQ(asynchronous->ValidateAsync("127.0.0.31", nullptr, nullptr, &cookie), E_INVALIDARG);
}

// Cookies come from the process's one counter; the answer comes on a worker.
TEST_F(LegacyValidator, AnAsynchronousValidationAnswersOnItsWorker) {
    CComQIPtr<IValidatorAsync> asynchronous(validator_);
    CComObject<ValidatorCallback>* made = nullptr;
    ASSERT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
    const CComPtr<IValidatorCallback> callback(made);
    // Draws a number itself to have a lower bound: if it gets 5, the validation's cookie must be 6
    // or more, and the next number drawn must be higher still.
    const long before = tessaly::com::nextCookie();
    LONG cookie = 0;
    ASSERT_EQ(asynchronous->ValidateAsync("127.0.0.31", nullptr, callback, &cookie), S_OK);
    EXPECT_GT(cookie, before);
    EXPECT_GT(tessaly::com::nextCookie(), cookie);
    const auto& answers = made->Wait(std::chrono::seconds(30));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cookie, cookie);
    EXPECT_EQ(answers[0].address, "127.0.0.31");
    EXPECT_NE(answers[0].thread, std::this_thread::get_id());
    ExpectAccepted(answers[0].record);
    EXPECT_EQ(asynchronous->Cancel(cookie), S_OK); // ended: nothing to stop
}

// Cancelled while the MAC address is read: the driver's CLSID is written next, yet the answer is no copier.
TEST_F(LegacyValidator, ACancelledValidationNeverAnswersAValidRecord) {
    UdpRelay& relay = *relays_[0];
    // Must be set before the validation starts, otherwise the question for the MAC address could
    // pass through before anything holds it.
    relay.hold(std::vector<std::uint32_t>(kIfPhysAddress.begin(), kIfPhysAddress.end()));
    CComQIPtr<IValidatorAsync> asynchronous(validator_);
    CComObject<ValidatorCallback>* made = nullptr;
    ASSERT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
    const CComPtr<IValidatorCallback> callback(made);
    LONG cookie = 0;
    ASSERT_EQ(asynchronous->ValidateAsync("127.0.0.31", nullptr, callback, &cookie), S_OK);
    // Once the relay holds the question, the worker is known to be in the middle of filling the
    // record. Cancelling before the release fixes the order that the test is about; without the
    // hold the validation could end first.
    ASSERT_TRUE(relay.waitHeld(std::chrono::seconds(20)));
    EXPECT_EQ(asynchronous->Cancel(cookie), S_OK);
    relay.release();
    const auto& answers = made->Wait(std::chrono::seconds(30));
    ASSERT_EQ(answers.size(), 1u);
    const ValidationRecord& record = answers[0].record;
    EXPECT_FALSE(QVR::IsValidationRecordValid(&record));
    ASSERT_NE(record.copierClsid, nullptr);
    // The pointer is set but leads to the null GUID, which is what marks the record as no copier.
    EXPECT_EQ(*record.copierClsid, GUID_NULL);
    EXPECT_EQ(record.status, -1);
    EXPECT_EQ(EntryCodes(record), std::vector<std::string>{"0x82150417"});
}

// The validator released while its validation runs: the worker keeps it until the answer is given.
TEST_F(LegacyValidator, AReleasedValidatorStillAnswers) {
    // The query takes a second reference to the same object, so releasing the member leaves the
    // validator alive through this pointer alone. TearDown later releases a pointer that is
    // already empty.
    CComQIPtr<IValidatorAsync> asynchronous(validator_);
    validator_.Release();
    CComObject<ValidatorCallback>* made = nullptr;
    ASSERT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
    const CComPtr<IValidatorCallback> callback(made);
    LONG cookie = 0;
    // S_OK tells only that the validation was started; the copier at this address is refused, and
    // that comes with the answer.
    ASSERT_EQ(asynchronous->ValidateAsync("127.0.0.32", nullptr, callback, &cookie), S_OK);
    // Drops the last reference the test holds, right after the start, without waiting for the
    // answer.
    asynchronous.Release();
    const auto& answers = made->Wait(std::chrono::seconds(30));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(EntryCodes(answers[0].record), std::vector<std::string>{"0x8215070e"});
}

TEST_F(LegacyValidator, AnAddressWithoutPingAnswerStopsTheSearch) {
    // Declared outside the try block because the namespace must outlive it, and made inside
    // because its constructor throws where the system does not allow one.
    std::unique_ptr<peers::NetworkNamespace> ns;
    try {
        ns = std::make_unique<peers::NetworkNamespace>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    // No route to the address in a namespace of the test's own: the echo gets no answer.
    ValidationRecord record{};
    // The synchronous form is used, so the whole validation takes place inside the call that
    // enters the namespace.
    const HRESULT result = ns->inside([&] { return validator_->Validate("10.99.0.1", nullptr, &record); });
    EXPECT_EQ(result, S_FALSE);
    EXPECT_EQ(record.status, -1);
    // The address is well formed, so the code for a malformed one, 0x8215110a, is absent here.
    EXPECT_EQ(EntryCodes(record), (std::vector<std::string>{"0x82150737", "0x8215110b"}));
    QVR::FreeValidationRecord(&record);
}

} // namespace
