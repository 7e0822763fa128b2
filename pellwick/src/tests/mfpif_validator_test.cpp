// The web-service validator against the copier simulator (its description file and its device web service
// over HTTPS with a self-signed certificate and over HTTP, the bridge beside the program) and snmpd as each
// copier's agent: the outcomes as one table, the response cache, the asynchronous form, and the validator
// manager choosing among the three validators.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "registry/registry.h"
#include "support/pellwick_fixture.h"
#include "support/validator_callback.h"
#include "testsupport/copier_sim.h"
#include "testsupport/netns.h"
#include "testsupport/peers.h"
#include "testsupport/unwritable_folder.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace {

namespace fs = std::filesystem;
namespace peers = tessaly::net::testing;
using namespace pellwick::testing;
using tessaly::testing::CopierSimulator;

// The drivers expected for the three kinds of copier. The first two also stand as text in
// SetUpTestSuite, which registers them under their program names; the two spellings must stay
// equal.
constexpr CLSID kCprMfpif{0xBD02014F, 0xE1AB, 0x4323, {0xAC, 0x25, 0xE6, 0x7B, 0x89, 0x79, 0x59, 0x24}};
constexpr CLSID kMirelto{0x6949D4E8, 0x7DE0, 0x42D1, {0x8B, 0x53, 0xED, 0x99, 0x1D, 0xBE, 0x3C, 0xAD}};
constexpr CLSID kCprCgr{0x144F3B7A, 0xA5DA, 0x4C99, {0x96, 0xD6, 0x70, 0x0E, 0x4E, 0x88, 0x8E, 0x61}};

// The description text expected in an accepted record. Its path is the one at which the tests see
// the query arrive.
const std::string kServiceText = "<mfp-description><serviceURL>/mfpif-service</serviceURL></mfp-description>";

// The description file with the scan-feature variable's value, or without the variable.
std::string Description(const std::optional<std::string>& value) {
    // The other variable is present in both cases, so leaving out the scan feature gives a list
    // that lacks one name and not an empty list.
    std::string variables = "<variable><name>colour</name><values><value>true</value></values></variable>";
    if (value)
        variables +=
            "<variable><name>halvern</name><values><value>" + *value + "</value></values></variable>";
    return "<mfp-description><variables>" + variables + "</variables></mfp-description>";
}

// The scripted reply that serves it as "/mfpif.xml".
std::string Serving(const std::string& description) {
    // The description becomes a JSON string inside the script. Only quotes are escaped, so a
    // description passed here must contain no backslash and no line break.
    std::string escaped;
    for (char c : description)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"([{"path": "/mfpif.xml", "times": "always", "body": ")" + escaped + R"("}])";
}

// A copier of the web service serves the simulator's own description file from its device description
// (halvern "true" unless changed); the others script their replies.
struct Copier {
    // Also the key by which the tests find the copier's address, so it must be unique: the lookup
    // stops at the first match.
    const char* what;
    std::string replies = "[]";
    std::string page = {}; // its description page "/copier_xml.html", none when empty
    bool webService = false;
    // Changes to the simulator's device description, as JSON; the empty object changes nothing,
    // and a null takes an item out.
    std::string device = "{}";
};

const std::string kXmlPage = R"(<copier halvern="open" halvernver="1" name="Page copier" sn="P1" type="PX" )"
                             R"(Location="Hall"/>)";

// The position in this list fixes the copier's address, its simulator entry and its agent. It is
// built once and handed out by reference, so each use sees the same order.
const std::vector<Copier>& Copiers() {
    static const std::vector<Copier> copiers = {
        {.what = "accepted", .webService = true},
        {.what = "TRUE", .webService = true, .device = R"({"variables": {"halvern": "TRUE"}})"},
        {.what = "no variable", .webService = true, .device = R"({"variables": {"halvern": null}})"},
        {.what = "not XML", .replies = Serving("<mfp-description>")},
        {.what = "an XML-page copier", .page = kXmlPage},
        {.what = "a legacy copier"},
        {.what = "lacking items", .webService = true},
        {.what = "cached", .webService = true},
        {.what = "scripted", .replies = Serving(Description("true"))},
        {.what = "never validated", .webService = true},
    };
    return copiers;
}

std::string AddressOf(std::size_t index) {
    return "127.0.0." + std::to_string(index + 2);
}

std::string AddressOf(std::string_view what) {
    for (std::size_t i = 0; i < Copiers().size(); ++i)
        if (what == Copiers()[i].what)
            return AddressOf(i);
    // A misspelt name ends the test with an exception that shows the name, instead of letting it
    // validate some other address.
    throw std::out_of_range(std::string(what));
}

// One simulator and one agent per copier serve all tests of the suite. What a test changes in the
// registry, the device description or the pinned certificates therefore lasts beyond it, while the
// configuration and the cache files are reset before each test.
class MfpifValidator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path folder = Scratch("mfpif_validator");
        events_ = folder / "events.jsonl";
        setenv("TESSALY_EVENTLOG", events_.c_str(), 1);
        RegisterLibraries();
        // Registers the drivers under their program names. The second key is the one that a later
        // test deletes and has to put back, with this same text.
        WriteClassesValue("XBSDK.Mirelto\\CLSID", "{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}");
        WriteClassesValue("XBSDK.CprMfpif\\CLSID", "{BD02014F-E1AB-4323-AC25-E67B89795924}");
        // The bridge beside the program and the request file in the data folder, as installed.
        const fs::path beside = tessaly::os::installationFolder() / "libFenmarro.so";
        // The link may remain from an earlier run, and creating it a second time would throw.
        if (!fs::exists(beside))
            fs::create_symlink(FENMARRO_LIBRARY, beside);
        dataFolder_ = QVR::GetDataFolder();
        fs::copy_file(SOAP_DEVICE_XML, dataFolder_ / "device.xml", fs::copy_options::overwrite_existing);

        std::vector<std::string> names;
        for (std::size_t i = 0; i < Copiers().size(); ++i)
            names.push_back(AddressOf(i));
        simulator_ = std::make_unique<CopierSimulator>(folder / "sim", names);
        std::vector<std::pair<std::string, int>> map;
        for (std::size_t i = 0; i < Copiers().size(); ++i) {
            simulator_->script(names[i], Copiers()[i].replies);
            simulator_->webService(names[i], Copiers()[i].webService);
            simulator_->device(names[i], Copiers()[i].device);
            if (!Copiers()[i].page.empty()) {
                const fs::path page = folder / ("page" + std::to_string(i) + ".xml");
                // The stream is a temporary that closes at the end of the statement, so the page
                // is complete on disk before the simulator is told of it.
                std::ofstream(page, std::ios::binary) << Copiers()[i].page;
                simulator_->page(names[i], page);
            }
            // Each copier gets an agent with the default values, which include "Halvern" as second
            // device. That is why the copier without page or web service can still be accepted by
            // the legacy validator when the manager asks it. The addresses lead straight to the
            // agents here, with no relay between.
            const int port = peers::freeUdpPort();
            agents_.push_back(
                std::make_unique<peers::SnmpAgent>(folder, "127.0.0.1", port, peers::AgentValues{}));
            map.emplace_back(names[i], port);
        }
        MapAgents(map);
    }
    static void TearDownTestSuite() {
        agents_.clear();
        simulator_.reset();
    }
    void SetUp() override {
        // An empty cache element takes back whatever the previous test configured.
        WriteConfig("");
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(validator_.CoCreateInstance(CLSID_MfpifValidator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // Without this, an answer kept by one test would spare the query in the next, and the
        // tests that list the requests would depend on their order.
        for (std::size_t i = 0; i < Copiers().size(); ++i)
            fs::remove(CacheFile(AddressOf(i)));
    }
    void TearDown() override {
        validator_.Release();
        CoUninitialize();
    }

    // The argument is placed as it is inside the cache element, so it must be well-formed XML or
    // empty.
    static void WriteConfig(const std::string& cache) {
        WriteCasperonConfig("<ping><timeout>500</timeout></ping><snmp><valquerytimeout>1000</valquerytimeout>"
                            "</snmp><http><timeout>2500</timeout></http><soap><cache>" +
                            cache + "</cache></soap>");
    }
    static fs::path CacheFile(const std::string& host) { return dataFolder_ / (host + "_SoapResponse.xml"); }
    // Gives the bytes unchanged, and an empty text when the file cannot be opened.
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The paths the copier was asked for since the given count of requests, as "scheme path".
    static std::vector<std::string> RequestsOf(const std::string& address, std::size_t from) {
        std::vector<std::string> seen;
        // The simulator keeps one list for all copiers, so the caller notes its length before the
        // validation, and entries of other addresses are passed over here.
        const auto all = simulator_->requests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].copier == address)
                seen.push_back(all[i].scheme + " " + all[i].path);
        return seen;
    }
    HRESULT Validate(const std::string& address, ValidationRecord& record) {
        return validator_->Validate(address.c_str(), nullptr, &record);
    }

    static inline std::unique_ptr<CopierSimulator> simulator_;
    static inline std::vector<std::unique_ptr<peers::SnmpAgent>> agents_;
    static inline fs::path dataFolder_;
    static inline fs::path events_;
    CComPtr<IValidator> validator_;
};

// The simulator derives name, location and serial number from the address, so a record filled from
// another copier's answer would fail here.
void ExpectAccepted(const ValidationRecord& record, const std::string& address) {
    ASSERT_TRUE(QVR::IsValidationRecordValid(&record)) << RecordXml(record);
    EXPECT_EQ(*record.copierClsid, kCprMfpif);
    ASSERT_NE(record.validatorClsid, nullptr);
    EXPECT_EQ(*record.validatorClsid, CLSID_MfpifValidator);
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(Text(record.name), address);
    EXPECT_EQ(Text(record.model), "MX-SIM");
    EXPECT_EQ(Text(record.location), "Room of " + address);
    EXPECT_EQ(Text(record.serialNumber), "SIM-" + address);
    // This validator leaves the MAC address out, where the legacy one fills it in.
    EXPECT_EQ(record.macAddress, nullptr);
    // The 8-bit text with two zero bytes.
    ASSERT_EQ(record.textLength, kServiceText.size() + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.text), kServiceText.size()), kServiceText);
    EXPECT_EQ(record.text[kServiceText.size()], 0);
    EXPECT_EQ(record.text[kServiceText.size() + 1], 0);
}

// The simulator's own description file and a scripted one of the same kind.
TEST_F(MfpifValidator, ACopierOfTheWebServiceIsDescribedByItsAnswer) {
    for (const char* what : {"accepted", "scripted"}) {
        const std::string address = AddressOf(what);
        // Taken anew in each round, so that the second copier's requests are searched for from its
        // own start.
        const std::size_t before = simulator_->requests().size();
        ValidationRecord record{};
        ASSERT_EQ(Validate(address, record), S_OK) << what << ": " << RecordXml(record);
        ExpectAccepted(record, address);
        // The description file and the query, both over https (the certificate pinned at the first attempt).
        EXPECT_EQ(RequestsOf(address, before),
                  (std::vector<std::string>{"https /mfpif.xml", "https /mfpif-service"}))
            << what;
        // The validation leaves the answer behind as the copier's cache file, which SetUp had
        // removed.
        EXPECT_TRUE(fs::exists(CacheFile(address))) << what;
        QVR::FreeValidationRecord(&record);
    }
}

// One expected outcome; the name leads to the copier's address, and validity needs no column
// because all rows are refusals.
struct Row {
    const char* what;
    HRESULT result;
    short status;
    std::vector<std::string> codes;
};

TEST_F(MfpifValidator, TheOutcomesOfTheCopiersAsATable) {
    // "TRUE" is refused with status -1, so the value is compared with its case, and a wrong value
    // weighs differently from a missing variable, which leaves the status at 0. The last row has
    // no description file at all and gets the code that the legacy validator also gives for a
    // foreign device.
    const std::vector<Row> rows = {
        {"TRUE", S_FALSE, -1, {"0x8215070a"}},
        {"no variable", S_FALSE, 0, {"0x8215110c"}},
        {"not XML", S_FALSE, 0, {"0x8215070c"}},
        {"an XML-page copier", S_FALSE, 0, {"0x8215070e"}},
    };
    for (const Row& row : rows) {
        ValidationRecord record{};
        EXPECT_EQ(Validate(AddressOf(row.what), record), row.result) << row.what;
        EXPECT_FALSE(QVR::IsValidationRecordValid(&record)) << row.what;
        EXPECT_EQ(record.status, row.status) << row.what;
        EXPECT_EQ(EntryCodes(record), row.codes) << row.what << ": " << RecordXml(record);
        QVR::FreeValidationRecord(&record);
    }
    // The XML-page validator refuses a copier of the web service the same way.
    CComPtr<IValidator> pages;
    // Asks the other validator for a copier that the web-service one accepts. Status 0 and the
    // shared code are the same answer that the last row above got the other way round.
    ASSERT_EQ(pages.CoCreateInstance(CLSID_XmlValidator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ValidationRecord record{};
    EXPECT_EQ(pages->Validate(AddressOf("accepted").c_str(), nullptr, &record), S_FALSE);
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(EntryCodes(record), std::vector<std::string>{"0x8215070e"});
    QVR::FreeValidationRecord(&record);
}

TEST_F(MfpifValidator, WithoutADriverForCopierProgIdTheCopierIsRefusedForGood) {
    // Removes the registration that SetUpTestSuite made, so the copier answers as usual but no
    // driver is found for its program name.
    RegDeleteTree(HKEY_CLASSES_ROOT, u"XBSDK.CprMfpif");
    ValidationRecord record{};
    EXPECT_EQ(Validate(AddressOf("accepted"), record), S_FALSE);
    EXPECT_FALSE(QVR::IsValidationRecordValid(&record));
    EXPECT_EQ(record.status, -1);
    EXPECT_EQ(EntryCodes(record), std::vector<std::string>{"0x8215110d"}) << RecordXml(record);
    QVR::FreeValidationRecord(&record);
    // The registry is shared by the suite, so the key must come back for the tests that follow.
    // The checks above are EXPECT and not ASSERT, so that a failure still reaches this line.
    WriteClassesValue("XBSDK.CprMfpif\\CLSID", "{BD02014F-E1AB-4323-AC25-E67B89795924}");
}

// In a process of its own, before the bridge was ever loaded.
TEST_F(MfpifValidator, WithoutTheBridgeTheQueryFailsWithTheLoadersText) {
    // Nothing puts the link back in this test; the next run of SetUpTestSuite finds it gone and
    // makes it again.
    fs::remove(tessaly::os::installationFolder() / "libFenmarro.so");
    ValidationRecord record{};
    EXPECT_EQ(Validate(AddressOf("accepted"), record), S_FALSE);
    EXPECT_EQ(record.status, 0);
    // The failed query adds its own code before the refusal. An answer that lacks an item leads to
    // the same pair, so the codes alone do not tell the two apart.
    EXPECT_EQ(EntryCodes(record), (std::vector<std::string>{"0x82150613", "0x8215070e"}))
        << RecordXml(record);
    QVR::FreeValidationRecord(&record);
    CComPtr<IErrorInfo> info;
    // COM keeps the error object per thread and hands it out once, so it is fetched on the thread
    // that called Validate, after that call.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text;
    info->GetDescription(&text);
    EXPECT_EQ(text.utf8(), "The module libFenmarro.so was not found.");
}

TEST_F(MfpifValidator, WithIgnoreHalvernTheScanFeatureIsNotAsked) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Varnolabs\\Ferravel\\QVR\\QVRSDK", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD zero = 0;
    // The value is written as 0 and the copier is accepted all the same: it is the presence of the
    // value that switches the check off, not its number.
    RegSetValueEx(key, u"ignoreHalvern", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    const std::string address = AddressOf("no variable");
    ValidationRecord record{};
    // Not an ASSERT, because the value must be deleted below whatever the outcome; left behind, it
    // would let copiers pass in other tests.
    EXPECT_EQ(Validate(address, record), S_OK) << RecordXml(record);
    ExpectAccepted(record, address);
    QVR::FreeValidationRecord(&record);
    RegDeleteValue(key, u"ignoreHalvern");
    RegCloseKey(key);
    // The same validator object refuses the copier again, so the setting is looked up at each
    // validation and not kept from the first.
    EXPECT_EQ(Validate(address, record), S_FALSE);
    QVR::FreeValidationRecord(&record);
}

TEST_F(MfpifValidator, AnAnswerLackingAnyOneItemRefusesTheCopier) {
    const std::string address = AddressOf("lacking items");
    // Each text sets one item to null and so takes it out of the answer, wherever it is nested.
    for (const char* changes :
         {R"({"machine-config": {"serialID": null}})", R"({"machine-config": {"modelName": null}})",
          R"({"machine-config": {"friendlyName": null}})",
          R"({"machine-config": {"location": {"address": null}}})",
          R"({"dns-config": {"primary-address": null}})", R"({"dns-config": {"secondary-address": null}})"}) {
        simulator_->device(address, changes);
        ValidationRecord record{};
        EXPECT_EQ(Validate(address, record), S_FALSE) << changes;
        EXPECT_EQ(record.status, 0) << changes;
        EXPECT_EQ(EntryCodes(record), (std::vector<std::string>{"0x82150613", "0x8215070e"})) << changes;
        // An incomplete answer must not be kept, since a later validation could otherwise take it
        // for a usable one.
        EXPECT_FALSE(fs::exists(CacheFile(address))) << changes;
        QVR::FreeValidationRecord(&record);
    }
    // The simulator outlives the test, so the complete description is restored.
    simulator_->device(address, "{}");
}

// The cache decides whether the query is made; the description file is fetched every time.
TEST_F(MfpifValidator, TheResponseCacheSparesTheQueryWhileItMayBeUsed) {
    const std::string address = AddressOf("cached");
    const fs::path cache = CacheFile(address);
    // Validates once, demands an accepted record whichever way the answer was obtained, and
    // returns whether the copier was queried: true means that the cache was not used.
    const auto validate = [&](const char* what) {
        const std::size_t before = simulator_->requests().size();
        ValidationRecord record{};
        EXPECT_EQ(Validate(address, record), S_OK) << what << ": " << RecordXml(record);
        ExpectAccepted(record, address);
        QVR::FreeValidationRecord(&record);
        const auto seen = RequestsOf(address, before);
        EXPECT_EQ(seen.front(), "https /mfpif.xml") << what;
        return std::find(seen.begin(), seen.end(), "https /mfpif-service") != seen.end();
    };
    // Moves the file's date relative to now, so -31 minutes makes it old and +2 minutes puts it in
    // the future.
    const auto dated = [&](std::chrono::minutes shift) {
        fs::last_write_time(cache, fs::file_time_type::clock::now() + shift);
    };
    // The first validation finds no file, queries and writes one; the second finds that file and
    // does without the query.
    EXPECT_TRUE(validate("no cache file"));
    EXPECT_FALSE(validate("a young file"));
    dated(-std::chrono::minutes(31));
    EXPECT_TRUE(validate("31 minutes old"));
    // The date set a moment ago was 31 minutes back, so a date within the last minute shows that
    // the query replaced the file.
    EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(cache), std::chrono::minutes(1));
    // A date in the future does not count as young: the file is passed over and the copier is
    // queried.
    dated(std::chrono::minutes(2));
    EXPECT_TRUE(validate("dated ahead"));
    // With the check off the age no longer matters, although the 30 is still given.
    WriteConfig(R"(<validity check="false">30</validity>)");
    dated(-std::chrono::hours(24 * 365));
    EXPECT_FALSE(validate("a year old, check false"));
    WriteConfig("");
    // The validation before this one used the file without rewriting it, so it is still a year
    // old. With the check on again the same file is refused, which also shows that the running
    // validator follows a changed configuration.
    EXPECT_TRUE(validate("a year old, checked"));

    // A young file without the DNS items is replaced.
    std::string answer = Read(cache);
    const auto dns = answer.find("<response><request>/system-setting/network/config/dns-config");
    ASSERT_NE(dns, std::string::npos) << answer;
    // Cuts out one whole response element: from its start to the next closing tag, plus the 11
    // characters of that tag.
    answer.erase(dns, answer.find("</response>", dns) + 11 - dns);
    // Writing the file also gives it a fresh date, so its age cannot be what causes the query that
    // follows.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << answer;
    EXPECT_TRUE(validate("no DNS items"));
    EXPECT_NE(Read(cache).find("dns-config"), std::string::npos);

    // One that does not parse costs an event-log entry and a query.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << "<SOAP-ENV:Envelope";
    // The copier is still accepted, because the damaged file leads to a query and not to a
    // refusal.
    EXPECT_TRUE(validate("not XML"));
    const std::string logged = Read(events_);
    EXPECT_NE(logged.find("\"Soap file reading is failed\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"eventId\":0"), std::string::npos);
    EXPECT_NE(logged.find("\"XBSDK.Pellwick.1\""), std::string::npos);
}

TEST_F(MfpifValidator, AnUnwritableDataFolderIsLoggedAndTheCopierStillAccepted) {
    const std::string address = AddressOf("cached");
    // Keeps the folder closed while it is in scope, so it must stay a named object. SetUp has
    // already removed the cache files, which would not be possible now.
    const tessaly::testing::UnwritableFolder closed(dataFolder_);
    // Permissions do not stop every user, root for one; the test then has nothing to show and is
    // skipped.
    if (!closed.effective())
        GTEST_SKIP() << "the data folder cannot be closed here";
    ValidationRecord record{};
    EXPECT_EQ(Validate(address, record), S_OK) << RecordXml(record);
    ExpectAccepted(record, address);
    QVR::FreeValidationRecord(&record);
    // The accepted record came from the query alone, with no file left for the next validation.
    EXPECT_FALSE(fs::exists(CacheFile(address)));
    const std::string logged = Read(events_);
    EXPECT_NE(logged.find("\"Soap file writing is failed\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"eventId\":2"), std::string::npos);
}

TEST_F(MfpifValidator, AHostileHostNameNamesNoFile) {
    // Lists everything from two levels above the data folder, because "../../evil" joined to that
    // folder would end up there: the folder's own content would not show such a file.
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dataFolder_.parent_path().parent_path()))
            names.insert(entry.path().string());
        return names;
    };
    const auto before = files();
    // The names try a way up and out, a subfolder, the parent itself and a line break. Each must
    // be refused before it becomes part of a file name.
    for (const char* address : {"../../evil", "a/b", "..", "host\nname"}) {
        ValidationRecord record{};
        EXPECT_EQ(validator_->Validate(address, nullptr, &record), S_FALSE) << address;
        EXPECT_EQ(record.status, -1) << address;
        EXPECT_EQ(EntryCodes(record), (std::vector<std::string>{"0x8215110a", "0x8215110b"})) << address;
        QVR::FreeValidationRecord(&record);
    }
    // Looks for additions only; a file that disappeared between the two lists is not reported.
    for (const std::string& file : files())
        EXPECT_TRUE(before.count(file)) << file;
}

TEST_F(MfpifValidator, AnAddressWithoutPingAnswerIsRefusedForGoodBeforeAnyRequest) {
    std::unique_ptr<peers::NetworkNamespace> ns;
    try {
        ns = std::make_unique<peers::NetworkNamespace>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    // No route to the address in a namespace of the test's own: the echo gets no answer.
    ValidationRecord record{};
    // The validation runs wholly inside the namespace, and its result is handed back out for the
    // checks.
    const HRESULT result = ns->inside([&] { return validator_->Validate("10.99.0.1", nullptr, &record); });
    EXPECT_EQ(result, S_FALSE);
    EXPECT_EQ(record.status, -1);
    EXPECT_EQ(EntryCodes(record), (std::vector<std::string>{"0x82150737", "0x8215110b"}));
    QVR::FreeValidationRecord(&record);
}

// The first validation of a copier may be an asynchronous one: it pins the certificate as Validate would, so
// that the query over https is answered.
TEST_F(MfpifValidator, AnAsynchronousFirstValidationPinsTheCertificateAndReportsOnceWithItsCookie) {
    const std::string address = AddressOf("never validated");
    auto& pins = tessaly::net::http::CertificatePins::instance();
    // The store of pins is one per process, and another test may have validated this address.
    // Removing the pin makes this validation a first one whatever ran before.
    pins.unpin(address);
    const std::size_t before = simulator_->requests().size();
    CComQIPtr<IValidatorAsync> asynchronous(validator_);
    CComObject<ValidatorCallback>* made = nullptr;
    ASSERT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
    const CComPtr<IValidatorCallback> callback(made);
    LONG cookie = 0;
    ASSERT_EQ(asynchronous->ValidateAsync(address.c_str(), nullptr, callback, &cookie), S_OK);
    // Waits for one answer and then reads the list without further waiting, so that a second
    // answer already given would be seen as well.
    ASSERT_TRUE(made->WaitFor(1, std::chrono::seconds(20)));
    const auto& answers = made->Wait(std::chrono::milliseconds(0));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cookie, cookie);
    ExpectAccepted(answers[0].record, address);
    // A cookie whose validation has been answered is no longer known here, whereas the legacy
    // validator answers S_OK in the same case.
    EXPECT_EQ(asynchronous->Cancel(cookie), E_FAIL);
    // The pin must be that of the certificate the simulator serves for this address, not just some
    // pin.
    EXPECT_TRUE(pins.matches(address, simulator_->copier(address).fingerprint));
    // The page over http only, the query over https.
    EXPECT_EQ(RequestsOf(address, before),
              (std::vector<std::string>{"http /mfpif.xml", "https /mfpif-service"}));
}

TEST_F(MfpifValidator, JobsOfTheTwoPageValidatorsNeverShareACookie) {
    CComQIPtr<IValidatorAsync> services(validator_);
    CComQIPtr<IValidatorAsync> pages;
    ASSERT_EQ(pages.CoCreateInstance(CLSID_XmlValidator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComObject<ValidatorCallback>* made = nullptr;
    ASSERT_EQ(CComObject<ValidatorCallback>::CreateInstance(&made), S_OK);
    const CComPtr<IValidatorCallback> callback(made);
    std::set<LONG> cookies;
    for (int i = 0; i < 3; ++i) {
        // The raw pointers take no reference; the two smart pointers above keep the validators
        // alive through the loop. Taking turns between them makes two separate counters likely to
        // show up as a repeated number.
        for (IValidatorAsync* validator : {services.p, pages.p}) {
            LONG cookie = 0;
            ASSERT_EQ(
                validator->ValidateAsync(AddressOf("an XML-page copier").c_str(), nullptr, callback, &cookie),
                S_OK);
            EXPECT_GT(cookie, 0);
            cookies.insert(cookie);
        }
    }
    // Three rounds with two validators give six cookies, and a set drops duplicates, so six
    // entries mean that none was given twice.
    EXPECT_EQ(cookies.size(), 6u);
    // All six answers are awaited before the test lets go of the callback and the validators.
    ASSERT_TRUE(made->WaitFor(6, std::chrono::seconds(30)));
}

// The manager asks the validators by priority: the web-service one, the XML-page one, the legacy one.
TEST_F(MfpifValidator, TheManagerChoosesTheDriverOfEachKindOfCopier) {
    CComPtr<IValidator> manager;
    ASSERT_EQ(manager.CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // Each address offers what one validator accepts: the web service, the XML page, or just the
    // agent with its default values. All of them have such an agent, so the first two would not
    // get their own drivers if the legacy validator were asked first.
    const std::pair<const char*, CLSID> kinds[] = {
        {"accepted", kCprMfpif}, {"an XML-page copier", kMirelto}, {"a legacy copier", kCprCgr}};
    for (const auto& [what, driver] : kinds) {
        ValidationRecord record{};
        EXPECT_EQ(manager->Validate(AddressOf(what).c_str(), nullptr, &record), S_OK) << what;
        // Stops the test before the next line dereferences the CLSID of a record that names no
        // copier.
        ASSERT_TRUE(QVR::IsValidationRecordValid(&record)) << what << ": " << RecordXml(record);
        EXPECT_EQ(*record.copierClsid, driver) << what;
        QVR::FreeValidationRecord(&record);
    }
}

} // namespace
