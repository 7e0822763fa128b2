// The SNMP session against net-snmp's snmpd as a copier's agent, reached through a relay that counts and
// decodes what the session sends: the getters and values as a table, the table search, time-outs, the
// configured community and time-out, and sessions of other threads and processes taking turns. Then the
// model check of the validator base over the same agent.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "com/bstr.h"
#include "snmp/mib_getters.h"
#include "snmp/mib_objects.h"
#include "snmp/snmp_session.h"
#include "snmp/snmp_status.h"
#include "support/pellwick_fixture.h"
#include "support/udp_relay.h"
#include "testsupport/peers.h"
#include "testsupport/process.h"
#include "validation/validation_record.h"
#include "validators/validator_base.h"

namespace {

namespace peers = tessaly::net::testing;
using namespace pellwick;
using namespace pellwick::testing;
using Clock = std::chrono::steady_clock;

// Encodes text as raw UTF-16 octets in either byte order, with an optional byte order mark in the
// same order. U+00DC becomes 00 DC big-endian and DC 00 little-endian. No terminating zero is
// added, so the agent values hold just the mark and the characters.
std::vector<std::uint8_t> Utf16(const std::string& utf8, bool bigEndian, bool byteOrderMark) {
    std::vector<std::uint8_t> bytes;
    if (byteOrderMark)
        bytes = bigEndian ? std::vector<std::uint8_t>{0xFE, 0xFF} : std::vector<std::uint8_t>{0xFF, 0xFE};
    for (char16_t c : tessaly::com::toUtf16(utf8)) {
        const auto high = static_cast<std::uint8_t>(c >> 8), low = static_cast<std::uint8_t>(c & 0xFF);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

// The OID of one table row: the column followed by the row's index. Rows count from 1, so Entry(2)
// names the second device given to the agent.
std::vector<std::uint32_t> Entry(unsigned index) {
    std::vector<std::uint32_t> oid(kHrDeviceDescr.begin(), kHrDeviceDescr.end());
    oid.push_back(index);
    return oid;
}

const std::vector<std::uint32_t> kColumn(kHrDeviceDescr.begin(), kHrDeviceDescr.end());
const std::string kDescription = "Varno KV-RP30 <B&W> & \"co\"";

class SnmpSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TESSALY_EVENTLOG", (Scratch("session") / "events.jsonl").c_str(), 1);
        peers::AgentValues copier;
        copier.sysDescr = peers::text(kDescription);
        copier.sysName = peers::octets({'A', 'B', 'C', 0});
        copier.sysLocation = peers::octets(Utf16("B\xC3\xBCro 2", false, true));
        copier.serial = peers::integer(42);
        // The position gives the row index, from 1: row 2 is big-endian with a mark, row 3 the
        // first "Halvern", row 4 little-endian without a mark.
        copier.hrDevices = {peers::text("Varno printer"), peers::octets(Utf16("\xC3\x9Cnit", true, true)),
                            peers::text("Halvern"), peers::octets(Utf16("Scan", false, false)),
                            peers::text("Halvern 2")};
        peers::AgentValues twoEntries;
        twoEntries.hrDevices = {peers::text("Varno printer"), peers::text("Scanner")};
        const int copierPort = peers::freeUdpPort();
        copier_ = new peers::SnmpAgent(Scratch("session"), "127.0.0.1", copierPort, copier);
        const int twoPort = peers::freeUdpPort();
        two_ = new peers::SnmpAgent(Scratch("session"), "127.0.0.1", twoPort, twoEntries);
        copierRelay_ = new UdpRelay(copierPort);
        twoRelay_ = new UdpRelay(twoPort);
        silent_ = new UdpRelay(0);
        MapAgents({{"127.0.0.21", copierRelay_->port()},
                   {"127.0.0.22", twoRelay_->port()},
                   {"127.0.0.23", silent_->port()}});
    }
    static void TearDownTestSuite() {
        delete silent_;
        delete twoRelay_;
        delete copierRelay_;
        delete two_;
        delete copier_;
    }
    // Restores the one-second time-out before each test, since some tests write another time-out
    // or community. A test that changes the configuration does so before it makes its session.
    void SetUp() override { WriteCasperonConfig("<snmp><valquerytimeout>1000</valquerytimeout></snmp>"); }

    static inline peers::SnmpAgent* copier_ = nullptr;
    static inline peers::SnmpAgent* two_ = nullptr;
    static inline UdpRelay* copierRelay_ = nullptr;
    static inline UdpRelay* twoRelay_ = nullptr;
    static inline UdpRelay* silent_ = nullptr;
};

TEST_F(SnmpSessionTest, TheCopiersValuesAsText) {
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.21"), 0);
    EXPECT_EQ(session.TimeOut(), 1000u);
    using Getter = HRESULT (*)(CSnmpSession&, std::string&, ValidationRecord*);
    struct Row {
        const char* what;
        Getter getter;
        HRESULT result;
        std::string text;
        BSTR ValidationRecord::*member;
    };
    const Row rows[] = {
        {"sysDescr.0", &GetModel, S_OK, kDescription, &ValidationRecord::model},
        {"sysName.0: ABC and a zero byte", &GetName, S_OK, "ABC", &ValidationRecord::name},
        {"sysLocation.0: FF FE and UTF-16", &GetLocation, S_OK, "B\xC3\xBCro 2", &ValidationRecord::location},
        {"prtGeneralSerialNumber.1: an INTEGER", &GetSerialNumber, hr(0x82150717), "",
         &ValidationRecord::serialNumber},
        {"ifPhysAddress.1: six bytes ending in 0", &GetMacAddress, S_OK, "001A2B3C4D00",
         &ValidationRecord::macAddress},
    };
    ValidationRecord record{};
    for (const Row& row : rows) {
        // Old contents show whether a getter clears its output: the failing serial number must
        // leave an empty text here and a null field in the record.
        std::string text = "left over";
        EXPECT_EQ(row.getter(session, text, &record), row.result) << row.what;
        EXPECT_EQ(text, row.text) << row.what;
        EXPECT_EQ(Text(record.*row.member), SUCCEEDED(row.result) ? row.text : "(null)") << row.what;
    }
    QVR::FreeValidationRecord(&record);

    struct Value {
        unsigned index;
        int code;
        std::string text;
    };
    // Row 9 lies past the five devices; its code 2 is SNMP's noSuchName error status, which Get
    // returns together with an empty text.
    const Value entries[] = {
        {2, 0, "\xC3\x9Cnit"}, // FE FF and UTF-16, big-endian
        {4, 0, "Scan"},        // UTF-16 without a byte order mark: it holds zero bytes
        {9, 2, ""},            // noSuchName
    };
    for (const Value& e : entries) {
        std::string text;
        EXPECT_EQ(session.Get(Entry(e.index), text), e.code) << e.index;
        EXPECT_EQ(text, e.text) << e.index;
    }
    // No write community and no other request than GetRequest.
    for (const UdpRelay::Request& sent : copierRelay_->requests()) {
        // The relay's list reaches back over the suite's earlier tests, so this check relies on
        // running before the test that configures another community. gtest keeps the order of
        // declaration unless told to shuffle.
        EXPECT_EQ(sent.pduType, 0xA0);
        EXPECT_EQ(sent.community, "morvix");
    }
}

TEST_F(SnmpSessionTest, TheTableIsSearchedUpToTheWantedEntry) {
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.21"), 0);
    const std::size_t before = copierRelay_->count(kColumn);
    bool found = false;
    int index = 0;
    // Rows 1, 2 and 3 are asked one at a time. "Halvern" is row 3, so the search ends after 3
    // requests, short of the limit of 10.
    EXPECT_EQ(session.FindInTable(kColumn, 10, "Halvern", found, &index), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(copierRelay_->count(kColumn) - before, 3u);

    // An exact, case-sensitive comparison: the search runs to the end of the agent's entries.
    CSnmpSession two;
    session.Close();
    ASSERT_EQ(two.Startup("127.0.0.22"), 0);
    const std::size_t asked = twoRelay_->count(kColumn);
    // found is still true and index still 3 from the first search, so this also shows that a
    // failed search resets both.
    EXPECT_EQ(two.FindInTable(kColumn, 10, "Halvern", found, &index), 2); // noSuchName at the third
    EXPECT_FALSE(found);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(twoRelay_->count(kColumn) - asked, 3u);
}

TEST_F(SnmpSessionTest, ASilentAgentTimesOutAfterTheConfiguredTime) {
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.23"), 0);
    std::string text;
    for (int attempt = 0; attempt < 2; ++attempt) { // the session stays usable
        const auto started = Clock::now();
        EXPECT_EQ(session.Get(kSysName, text), kSnmpTimedOut);
        EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(SnmpStatusToHResult(kSnmpTimedOut), hr(0x82150715));
}

TEST_F(SnmpSessionTest, StopEndsAWaitAtOnce) {
    WriteCasperonConfig("<snmp><valquerytimeout>20000</valquerytimeout></snmp>");
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.23"), 0);
    // The delay gives the main thread time to get into Get, so that Stop meets a wait in progress.
    // The thread uses session by reference and is joined before session goes out of scope.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        session.Stop();
    });
    const auto started = Clock::now();
    std::string text;
    // Stop comes after about 300 ms, far from the 20-second time-out. Both the result,
    // kSnmpNoReply in place of kSnmpTimedOut, and the return within 10 seconds tell the two
    // endings apart.
    EXPECT_EQ(session.Get(kSysName, text), kSnmpNoReply);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    stopper.join();
    bool found = true;
    // Code 0 does not mean a hit: found starts as true and must come back false.
    EXPECT_EQ(session.FindInTable(kColumn, 10, "Halvern", found), 0); // a stopped session asks nothing
    EXPECT_FALSE(found);
}

TEST_F(SnmpSessionTest, TimeOutsBelowOneSecondAreRefusedAndNothingIsSent) {
    const std::size_t before = silent_->requests().size();
    WriteCasperonConfig("<snmp><valquerytimeout>999</valquerytimeout></snmp>");
    {
        CSnmpSession session;
        // 999 is one below the 1000 that SetUp configures and Startup accepts. After the refused
        // Startup a Get must fail too, and the relay's unchanged count shows that neither call
        // sent anything.
        EXPECT_EQ(session.Startup("127.0.0.23"), static_cast<int>(0x8215020A));
        std::string text;
        EXPECT_NE(session.Get(kSysName, text), 0);
    }
    EXPECT_EQ(silent_->requests().size(), before);
    WriteCasperonConfig("<snmp><valquerytimeout>1000</valquerytimeout></snmp>");
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.21"), 0);
    std::string text;
    EXPECT_EQ(session.Get(kSysName, text), 0);
    EXPECT_EQ(text, "ABC");
}

TEST_F(SnmpSessionTest, TheConfiguredCommunityIsTheOneSent) {
    WriteCasperonConfig("<snmp><valquerytimeout>1000</valquerytimeout><community>guess</community></snmp>");
    const std::size_t before = copierRelay_->requests().size();
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.21"), 0);
    std::string text;
    EXPECT_EQ(session.Get(kSysName, text), kSnmpTimedOut); // the agent answers no other community
    const auto sent = copierRelay_->requests();
    // One request for one time-out: the session does not send again. ASSERT keeps back() from
    // being called on an empty list.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().community, "guess");
    EXPECT_EQ(sent.back().pduType, 0xA0);
}

TEST_F(SnmpSessionTest, ASessionOfAnotherThreadWaitsForTheFirst) {
    std::promise<void> opened;
    std::atomic<bool> closed{false};
    std::thread first([&] {
        CSnmpSession session;
        EXPECT_EQ(session.Startup("127.0.0.21"), 0);
        // The promise makes sure the first session's Startup has returned before the second tries.
        // EXPECT above, in place of ASSERT, lets set_value run after a failed Startup too, so the
        // main thread is not left waiting.
        opened.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Set before Close: if it were set afterwards, the second Startup could return and read
        // false although the sessions took turns correctly.
        closed = true;
        session.Close();
    });
    opened.get_future().wait();
    CSnmpSession second;
    EXPECT_EQ(second.Startup("127.0.0.21"), 0);
    EXPECT_TRUE(closed);
    first.join();
}

TEST_F(SnmpSessionTest, ASessionOfAnotherProcessWaitsForTheFirst) {
    tessaly::testing::Subprocess holder({PELLWICK_SESSION_HOLDER, "127.0.0.21", "800"});
    ASSERT_EQ(holder.readLine(std::chrono::seconds(20)), "open 0");
    const auto started = Clock::now();
    CSnmpSession session;
    EXPECT_EQ(session.Startup("127.0.0.21"), 0);
    // The holder keeps its session for 800 ms, but the clock here starts once its "open" line has
    // arrived. Checking for 500 ms leaves 300 ms for that delay.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(500));
    // The holder said it closes before this Startup could return.
    EXPECT_EQ(holder.readLine(std::chrono::milliseconds(100)), "closing");
    EXPECT_EQ(holder.finish(std::chrono::seconds(10)).exitCode, 0);
}

// A session whose process was killed while it held the mutex: the next one takes it.
TEST_F(SnmpSessionTest, AnAbandonedSessionMutexIsTaken) {
    tessaly::testing::Subprocess holder({PELLWICK_SESSION_HOLDER, "127.0.0.21", "60000"});
    ASSERT_EQ(holder.readLine(std::chrono::seconds(20)), "open 0");
    // The holder would sleep for 60 seconds, so the kill comes while its session is open and Close
    // is not reached. finish then collects the ended process before the next Startup.
    holder.signal(SIGKILL);
    holder.finish(std::chrono::seconds(10));
    CSnmpSession session;
    EXPECT_EQ(session.Startup("127.0.0.21"), 0);
    std::string text;
    EXPECT_EQ(session.Get(kSysName, text), 0);
}

// The model check of the validator base, over the agent whose sysDescr.0 names model KV-RP30.
class ModelCheck : public SnmpSessionTest {
protected:
    void SetUp() override {
        SnmpSessionTest::SetUp();
        WriteClassesValue(kKey + "\\ProgID", "Tessaly.TestValidator.1");
    }
    static void Pattern(const std::string& pattern) {
        WriteClassesValue(kKey + "\\NotValidatedType", pattern);
    }
    // kKey spells the same GUID as text. The two must change together, or the patterns would be
    // written under a key the check does not read.
    static constexpr CLSID kValidator{
        0x5A1D3C77, 0x1B2E, 0x4F60, {0x9A, 0x11, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};
    static inline const std::string kKey = "CLSID\\{5A1D3C77-1B2E-4F60-9A11-2C3D4E5F6071}";
};

TEST_F(ModelCheck, OnlyAMatchingPatternRefusesTheCopier) {
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.21"), 0);
    // The flag is the expected return value: true means the validator may go on, false that the
    // copier is refused. The pattern is searched for within the description, with regard to case,
    // and one that does not compile refuses nothing.
    const std::pair<const char*, bool> patterns[] = {
        {"\\bKV-RP\\d+", false}, // after a blank: refused
        {"^KV-RP\\d+", true},    // not at the start
        {"kv-rp\\d+", true},     // lower case
        {"", true},              // nothing to test
        {"(KV-RP", true},        // does not compile
    };
    for (const auto& [pattern, goesOn] : patterns) {
        Pattern(pattern);
        ValidationRecord record{};
        EXPECT_EQ(
            CValidatorBase::IsNotValidatedModel(session, kValidator, IID_IValidator, "127.0.0.21", &record),
            goesOn)
            << pattern;
        EXPECT_EQ(record.status, 0) << pattern;
        EXPECT_EQ(EntryCodes(record),
                  goesOn ? std::vector<std::string>{} : std::vector<std::string>{"0x4215070d"})
            << pattern;
        QVR::FreeValidationRecord(&record);
    }
}

// Two refusals on one record: two entries of one ErrorInfos document that an independent reader parses,
// with the description's < and & as they were.
TEST_F(ModelCheck, TheEntriesOfADescriptionWithSpecialCharactersParse) {
    Pattern("\\bKV-RP\\d+");
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.21"), 0);
    ValidationRecord record{};
    EXPECT_FALSE(
        CValidatorBase::IsNotValidatedModel(session, kValidator, IID_IValidator, "127.0.0.21", &record));
    EXPECT_FALSE(CValidatorBase::IsNotValidatedModel(session, kValidator, GUID_NULL, "127.0.0.21", &record));
    const auto file = Scratch("session") / "errorinfos.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint reads it.
    std::ofstream(file) << RecordXml(record);
    const auto read = [&file](const std::string& xpath) {
        const auto result = tessaly::testing::runProcess({"xmllint", "--xpath", xpath, file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Cuts the line ends off the output: "2\n" becomes "2". If there is nothing else, npos + 1
        // wraps to 0 and gives an empty text.
        return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
    };
    EXPECT_EQ(read("count(/ErrorInfos/ErrorInfo)"), "2");
    EXPECT_EQ(read("string(/ErrorInfos/ErrorInfo[2]/Description)"),
              "Device of model " + kDescription + " can not be validated by this validator.");
    EXPECT_EQ(read("string(/ErrorInfos/ErrorInfo[1]/Source)"), "Tessaly.TestValidator.1");
    EXPECT_EQ(read("string(/ErrorInfos/ErrorInfo[2]/GUID)"), "{00000000-0000-0000-0000-000000000000}");
    QVR::FreeValidationRecord(&record);
}

TEST_F(ModelCheck, AnUnreadableDescriptionStopsTheSearch) {
    Pattern("\\bKV-RP\\d+");
    CSnmpSession session;
    ASSERT_EQ(session.Startup("127.0.0.23"), 0);
    ValidationRecord record{};
    // Unlike a refusal, which leaves status at 0, the time-out sets it to -1, and the entry
    // carries the code that SnmpStatusToHResult gives for kSnmpTimedOut. The return value is false
    // in both cases.
    EXPECT_FALSE(
        CValidatorBase::IsNotValidatedModel(session, kValidator, IID_IValidator, "127.0.0.23", &record));
    EXPECT_EQ(record.status, -1);
    EXPECT_EQ(EntryCodes(record), std::vector<std::string>{"0x82150715"});
    QVR::FreeValidationRecord(&record);
}

} // namespace
