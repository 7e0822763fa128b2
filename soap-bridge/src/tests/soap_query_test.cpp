// The device query routines and the response cache, with the bridge beside the program and the copier
// simulator's device web service.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "com/comptr.h"
#include "framework/folders.h"
#include "os/library.h"
#include "simulated_copier.h"
#include "soapbridge/fenmarro.h"
#include "soaproutines/soap_query.h"
#include "xml/dom.h"

namespace soap_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This path finds the response whose request text names the machine configuration, steps up to
// that response and down into its value. It ends in a slash so that a test only appends an element
// name, such as friendlyName.
const std::string machineConfig =
    "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/"
    "response/request[text()=\"/system-status/device/machine-config\"]/../value/"
    "machine-config/";

// A file that cannot be opened reads as an empty string, so a case that logged nothing and one
// whose log was never created look alike.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The argument goes in as raw XML, so a case can set attributes as well as text, and an empty
// string leaves the cache element without a validity. The stream is a temporary that closes at the
// end of the statement, so the file is complete before the next read.
void writeConfig(const std::string& validity) {
    std::ofstream(tessaly::os::installationFolder() / "casperon.config", std::ios::trunc)
        << "<casperon><protocols><soap><cache>" << validity << "</cache></soap></protocols></casperon>\n";
}

// EXPECT is used because ASSERT can only stand in a function returning void. A failed creation is
// therefore reported, but the caller still gets the pointer back as it is.
CComPtr<IXMLDOMDocument> newDocument() {
    CComPtr<IXMLDOMDocument> out;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&out)),
              S_OK);
    return out;
}

// The bridge and the request file where the installed product has them, an event log of the case's own.
class Routines : public SimulatedCopier {
protected:
    // This hides the base class's static function of the same name, so the base must be called by
    // hand, and first, since the simulator and its folder come from there. The data folder is
    // asked for once and kept, so later changes to the environment do not move the paths the tests
    // look at.
    static void SetUpTestSuite() {
        SimulatedCopier::SetUpTestSuite();
        const fs::path beside = tessaly::os::installationFolder() / "libFenmarro.so";
        // The link stays after the suite, so it is made only when nothing is there yet.
        if (!fs::exists(beside))
            fs::create_symlink(FENMARRO_LIBRARY, beside);
        dataFolder_ = QVR::GetDataFolder();
        fs::copy_file(SOAP_DEVICE_XML, fs::path(dataFolder_) / "device.xml",
                      fs::copy_options::overwrite_existing);
    }
    // Each case starts with no configuration file, an event log of its own and no cached answer
    // for copier1. Without these removals the outcome would depend on which case ran before.
    void SetUp() override {
        SimulatedCopier::SetUp();
        fs::remove(tessaly::os::installationFolder() / "casperon.config");
        // The log takes the running test's name, so events() returns only what this case logged.
        eventLog_ =
            folder_->path() /
            (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".events.jsonl");
        setenv("TESSALY_EVENTLOG", eventLog_.c_str(), 1);
        fs::remove(cacheFile("copier1"));
    }
    void TearDown() override {
        unsetenv("TESSALY_EVENTLOG");
        SimulatedCopier::TearDown();
    }

    static fs::path cacheFile(const std::string& host) {
        return fs::path(dataFolder_) / (host + "_SoapResponse.xml");
    }
    // The contents are written first and the time set afterwards, because writing would set the
    // time back to now. A negative age dates the file ahead: -2min gives a time two minutes from
    // now.
    static void cacheAged(const std::string& host, std::chrono::seconds age, const std::string& contents) {
        std::ofstream(cacheFile(host), std::ios::binary | std::ios::trunc) << contents;
        fs::last_write_time(cacheFile(host), fs::file_time_type::clock::now() - age);
    }
    std::string events() const { return readAll(eventLog_); }

    // The query as its callers make it: the cache when it may be used, else the bridge; the cache written
    // after.
    static bool query(const std::string& host, IXMLDOMDocument* document) {
        // A usable cache ends the query before the bridge is even loaded, which is why the tests
        // can tell a cache hit by the absence of a request.
        if (QVR::LoadCachedSoapResponse(host, QVR::GetSoapCacheValidity(), document))
            return true;
        if (!QVR::SoapInitialize())
            return false;
        // The response is fetched only after a result of 0; any other result leaves the document
        // alone and skips the save.
        const bool answered = QVR::SendSoapQuery(host, QVR::deviceServicePath, QVR::deviceRequestFile) == 0 &&
                              QVR::SoapGetResponse(document);
        if (answered) {
            QVR::SoapGetModelNameAndLocation(document);
            QVR::SaveSoapResponse(host, document);
        }
        // This runs for a failed query too, so that every successful SoapInitialize here has its
        // counterpart.
        QVR::SoapUninitialize();
        return answered;
    }

    inline static std::string dataFolder_;
    fs::path eventLog_;
};

// The friendlyName is "cached", while the simulator's default device answers with "copier1", so
// the name alone shows where a document came from.
const std::string cachedAnswer =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:mfp=\"urn:x\">"
    "<SOAP-ENV:Body><mfp:get_informationResponse><responses><response><request>/system-status/device/"
    "machine-config</request><value><machine-config><friendlyName>cached</friendlyName></machine-config></"
    "value>"
    "</response></responses></mfp:get_informationResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The case without a file must come first: SetUp has removed the configuration, and each later
// case overwrites the one before. The table expects 30 minutes without a file, 0 for text that is
// no number or is absent, and the check switched off only by "false" in either letter case; "no"
// leaves it on.
TEST_F(Routines, SettingsOfTheCache) {
    struct Case {
        const char* config;
        int validity;
        bool checked;
    } cases[] = {
        {nullptr, 30, true},
        {"<validity>5</validity>", 5, true},
        {"<validity>five</validity>", 0, true},
        {"<validity check=\"false\">12</validity>", 12, false},
        {"<validity check=\"FALSE\">12</validity>", 12, false},
        {"<validity check=\"true\"/>", 0, true},
        {"<validity check=\"no\">-1</validity>", -1, true},
    };
    for (const Case& c : cases) {
        if (c.config)
            writeConfig(c.config);
        EXPECT_EQ(QVR::GetSoapCacheValidity(), c.validity) << (c.config ? c.config : "no file");
        EXPECT_EQ(QVR::IsSoapCacheCheckEnabled(), c.checked) << (c.config ? c.config : "no file");
    }
}

// A result of 0 means the cache may be used and 1 means it may not. Ages count in whole minutes:
// with a limit of 30, a file of 30 minutes 59 seconds still passes and one of 31 minutes does not;
// with a limit of 0, 30 seconds passes and 61 seconds does not.
TEST_F(Routines, AgeOfACacheFile) {
    struct Case {
        const char* config;
        std::chrono::seconds age;
        int limit;
        int valid;
    } cases[] = {
        {"<validity check=\"false\"/>", 24h * 365, 30, 0}, // the check off: any age
        {"", 24h * 365, 30, 1},
        {"", 31min, 30, 1},
        {"", 30min + 59s, 30, 0},
        {"", -1min - 5s, 30, 1}, // dated ahead: too old
        {"", 30s, 0, 0},
        {"", 61s, 0, 1},
        {"", 24h * 365, -1, 0}, // a negative limit lets every file pass
    };
    for (const Case& c : cases) {
        writeConfig(c.config);
        cacheAged("copier1", c.age, cachedAnswer);
        EXPECT_EQ(QVR::IsSoapResponseCacheValid(c.limit, cacheFile("copier1").string()), c.valid)
            << c.config << " " << c.age.count() << "s limit " << c.limit;
    }
    // An empty path and a file that does not exist are both unusable. The last case left a
    // configuration with the check on, so these two calls run under it.
    EXPECT_EQ(QVR::IsSoapResponseCacheValid(30, ""), 1);
    EXPECT_EQ(QVR::IsSoapResponseCacheValid(30, (fs::path(dataFolder_) / "none_SoapResponse.xml").string()),
              1);
}

// The lists mark the borders of the rule: 49 characters pass and 50 do not, single dots pass and
// two in a row do not. Slashes, backslashes, colons, brackets, spaces and control characters are
// refused, so an IPv6 address gets no cache file.
TEST_F(Routines, OnlySafeAddressesNameACacheFile) {
    const std::string safe[] = {"192.168.1.20", "copier-7.example.com", "a", std::string(49, 'h')};
    for (const std::string& host : safe)
        EXPECT_TRUE(QVR::IsCacheableSoapHost(host)) << host;
    // The last entry gives its length of 3 because a plain literal would end at the zero byte and
    // become "a", which is accepted.
    const std::string unsafe[] = {
        "",     std::string(50, 'h'),  "../etc", "a..b", "a/b", "a\\b", "[::1]", "fe80::1", "a b",
        "a\nb", std::string("a\0b", 3)};
    for (const std::string& host : unsafe)
        EXPECT_FALSE(QVR::IsCacheableSoapHost(host)) << host;
}

TEST_F(Routines, AnAnswerIsCachedOwnerOnlyWithTheBridgesTextsAndUsedNextTime) {
    sim_->device(
        "copier1",
        R"({"machine-config": {"friendlyName": "B\u00fcro \u00e9", "location": {"address": "Hall"}}})");
    const CComPtr<IXMLDOMDocument> first = newDocument();
    ASSERT_TRUE(query("copier1", first));
    ASSERT_EQ(received().size(), 1u);

    struct stat info {};
    ASSERT_EQ(::stat(cacheFile("copier1").c_str(), &info), 0);
    // Only the owner may read and write the file; the mask drops the file type bits that st_mode
    // also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string name;
    const CComPtr<IXMLDOMDocument> second = newDocument();
    ASSERT_TRUE(query("copier1", second)); // young: no request
    EXPECT_EQ(received().size(), 1u);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(second->get_documentElement(&root), S_OK);
    ASSERT_TRUE(QVR::GetXPathText(root, machineConfig + "friendlyName", name));
    // The text is expected as UTF-8, where each of the two accented letters takes two bytes. It is
    // read from the second document, which came from the cache.
    EXPECT_EQ(name, "B\xC3\xBCro \xC3\xA9");
    EXPECT_FALSE(QVR::GetXPathText(root, machineConfig + "nothing", name));
    EXPECT_TRUE(events().empty());
}

// A null contents stands for the valid cached answer. The unparsable case turns the age check off,
// so the new query can only be due to the contents and not to the age.
TEST_F(Routines, OldFutureAndUnparsableCachesAreQueriedAgain) {
    struct Case {
        const char* what;
        const char* config;
        std::chrono::seconds age;
        const char* contents;
        bool queried;
    } cases[] = {
        {"a year old, check off", "<validity check=\"false\"/>", 24h * 365, nullptr, false},
        {"31 minutes old", "<validity/>", 31min, nullptr, true},
        {"dated ahead", "", -2min, nullptr, true},
        {"unparsable", "<validity check=\"false\"/>", 1s, "<SOAP-ENV:Envelope", true},
    };
    for (const Case& c : cases) {
        writeConfig(c.config);
        cacheAged("copier1", c.age, c.contents ? c.contents : cachedAnswer);
        // received() counts from the start of the test and not of the loop pass, so each pass
        // takes its own starting count and compares the difference.
        const std::size_t before = received().size();
        const CComPtr<IXMLDOMDocument> answer = newDocument();
        ASSERT_TRUE(query("copier1", answer)) << c.what;
        EXPECT_EQ(received().size() - before, c.queried ? 1u : 0u) << c.what;
        std::string name;
        CComPtr<IXMLDOMElement> root;
        ASSERT_EQ(answer->get_documentElement(&root), S_OK);
        ASSERT_TRUE(QVR::GetXPathText(root, machineConfig + "friendlyName", name));
        EXPECT_EQ(name, c.queried ? "copier1" : "cached") << c.what;
        if (c.queried) {
            // A new query must also replace the stale file, so the simulator's name has to be in
            // it now.
            EXPECT_NE(readAll(cacheFile("copier1")).find("copier1</friendlyName>"), std::string::npos)
                << c.what;
        }
    }
    const std::string logged = events();
    EXPECT_NE(logged.find("\"Soap file reading is failed\""), std::string::npos);
    EXPECT_NE(logged.find("\"XBSDK.Pellwick.1\""), std::string::npos);
    EXPECT_NE(logged.find("\"eventId\":0"), std::string::npos);
}

// A folder of the cache file's name makes both reading and writing the cache fail, yet the query
// must still succeed with the bridge's answer. The failure shows only in the event log.
TEST_F(Routines, AFailedCacheWriteIsLoggedAndNothingIsLost) {
    fs::create_directory(cacheFile("copier1")); // a folder where the file would go
    const CComPtr<IXMLDOMDocument> answer = newDocument();
    EXPECT_TRUE(query("copier1", answer));
    EXPECT_TRUE(fs::is_directory(cacheFile("copier1")));
    const std::string logged = events();
    EXPECT_NE(logged.find("\"Soap file writing is failed\""), std::string::npos);
    EXPECT_NE(logged.find("\"eventId\":2"), std::string::npos);
    EXPECT_NE(logged.find("\"XBSDK.Pellwick.1\""), std::string::npos);
    fs::remove(cacheFile("copier1"));
    // No temporary file may stay behind in the data folder after the failed write.
    for (const auto& entry : fs::directory_iterator(dataFolder_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Routines, AnAddressThatCannotNameAFileIsQueriedButNotCached) {
    // A name of 50 characters reaches copier1 through the endpoint map.
    const std::string longName(50, 'c');
    const auto& copier = sim_->copier("copier1");
    // Each added entry maps host:port to the simulator's real address and port, one for 443 and
    // one for 80, so the long name reaches the same copier by either scheme.
    const std::string map = sim_->endpoints() + ";" + longName + ":443=" + copier.address + ":" +
                            std::to_string(copier.https) + ";" + longName + ":80=" + copier.address + ":" +
                            std::to_string(copier.http);
    setenv("TESSALY_TEST_HTTP_ENDPOINTS", map.c_str(), 1);
    // Pins are kept by host name, so the long name needs its own, with the same fingerprint as
    // copier1.
    tessaly::net::http::CertificatePins::instance().pin(longName, copier.fingerprint);
    for (int round = 0; round < 2; ++round) {
        const CComPtr<IXMLDOMDocument> answer = newDocument();
        EXPECT_TRUE(query(longName, answer));
    }
    EXPECT_EQ(received().size(), 2u); // no cache between the two
    // TearDown unpins only copier1, so this pin has to be removed here or it would outlast the
    // case.
    tessaly::net::http::CertificatePins::instance().unpin(longName);

    // Appended to the data folder, this name would resolve to x_SoapResponse.xml one level above
    // it. The walk below therefore starts higher up and looks for a cache file anywhere under that
    // point.
    const std::string traversal = "copier1/../../x";
    const CComPtr<IXMLDOMDocument> answer = newDocument();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(answer->loadXML(CComBSTR(std::string_view(cachedAnswer)), &loaded), S_OK);
    QVR::SaveSoapResponse(traversal, answer);
    std::string path;
    EXPECT_FALSE(QVR::FindCachedSoapResponse(traversal, path));
    EXPECT_TRUE(path.empty());
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(dataFolder_).parent_path().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("_SoapResponse.xml"), std::string::npos)
            << entry.path();
}

TEST_F(Routines, WithoutADataFolderNothingIsCachedOrRead) {
    // A fresh, valid cache for copier1 is put in place first, so the lookups below can fail only
    // because the data folder is out of reach.
    cacheAged("copier1", std::chrono::seconds(0), cachedAnswer);
    // The value is copied into a string before setenv, since the pointer from getenv may not
    // survive the change.
    const std::string root = getenv("TESSALY_ROOT") ? getenv("TESSALY_ROOT") : "";
    const fs::path notAFolder = folder_->path() / "root-file";
    std::ofstream(notAFolder) << "a file where the data root would be\n";
    // The root now names a regular file, so no folder can exist or be created beneath it.
    setenv("TESSALY_ROOT", notAFolder.c_str(), 1);
    // The path starts with a leftover value to show that a failed lookup clears it.
    std::string path = "stale";
    const bool named = QVR::GetDataFilePath("device.xml", path);
    const bool found = QVR::FindCachedSoapResponse("copier1", path);
    const CComPtr<IXMLDOMDocument> answer = newDocument();
    const bool loaded = QVR::LoadCachedSoapResponse("copier1", 60, answer);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    ASSERT_EQ(answer->loadXML(CComBSTR(std::string_view(cachedAnswer)), &parsed), S_OK);
    QVR::SaveSoapResponse("copier2", answer);
    // The environment is put back before the expectations run. cacheFile() works from the stored
    // dataFolder_ and so still names the real data folder.
    if (root.empty())
        unsetenv("TESSALY_ROOT");
    else
        setenv("TESSALY_ROOT", root.c_str(), 1);
    EXPECT_FALSE(named);
    EXPECT_FALSE(found);
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(fs::exists(cacheFile("copier2")));
    EXPECT_TRUE(fs::exists(cacheFile("copier1"))) << "the cache of the data folder stays";
}

// The schemes column lists the requests that reached the simulator, in order. A dropped connection
// or a status of 500 on https leads to one more try over http, and two failures give 1. With a
// refused certificate the list is empty: no request is sent by either scheme, so nothing goes out
// unencrypted to a host that failed the check. The "both fail" rule names no scheme and applies
// twice, which covers both tries.
TEST_F(Routines, HttpsFirstHttpWhenItFailsNeverAfterARefusedCertificate) {
    struct Case {
        const char* what;
        const char* script;
        bool pinned;
        long result;
        std::vector<std::string> schemes;
    } cases[] = {
        {"https answers", "[]", true, 0, {"https"}},
        {"https dropped",
         R"([{"path": "/mfpif-service", "scheme": "https", "drop": true}])",
         true,
         0,
         {"https", "http"}},
        {"https 500",
         R"([{"path": "/mfpif-service", "scheme": "https", "status": 500}])",
         true,
         0,
         {"https", "http"}},
        {"both fail",
         R"([{"path": "/mfpif-service", "status": 500, "times": 2}])",
         true,
         1,
         {"https", "http"}},
        {"certificate not the pinned one", "[]", false, QVR::soapRequestCertificateRefused, {}},
    };
    for (const Case& c : cases) {
        sim_->script("copier1", c.script);
        // The replacement pin is well formed, 32 bytes in hexadecimal, but differs from the
        // simulator's, so the refusal comes from the comparison and not from the format.
        if (!c.pinned)
            tessaly::net::http::CertificatePins::instance().pin(
                "copier1", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:"
                           "BB:CC:DD:EE:FF");
        const std::size_t before = received().size();
        ASSERT_TRUE(QVR::SoapInitialize());
        EXPECT_EQ(QVR::SendSoapQuery("copier1", QVR::deviceServicePath, QVR::deviceRequestFile), c.result)
            << c.what;
        QVR::SoapUninitialize();
        std::vector<std::string> schemes;
        const auto requests = received();
        for (std::size_t i = before; i < requests.size(); ++i)
            schemes.push_back(requests[i].scheme);
        EXPECT_EQ(schemes, c.schemes) << c.what;
        // The right pin is restored after each case, or the one with the wrong pin would affect
        // whatever follows it.
        tessaly::net::http::CertificatePins::instance().pin("copier1", sim_->copier("copier1").fingerprint);
    }
}

// This is a plain test without the fixture, because the fixture's suite setup would put the
// library link in place. Removing the link deletes only the link and not the library it points to,
// and a later fixture setup makes it again.
TEST(RoutinesWithoutBridge, ALoadFailureThrowsWithItsTexts) {
    fs::remove(tessaly::os::installationFolder() / "libFenmarro.so");
    try {
        QVR::SoapInitialize();
        FAIL() << "no exception";
    } catch (const tessaly::os::LibraryError& e) {
        EXPECT_STREQ(e.what(), "The module libFenmarro.so was not found.");
    }
    // After the failed load the other routines must still be callable: no response, an
    // uninitialize without effect on the test, and a query result of 1.
    EXPECT_FALSE(QVR::SoapGetResponse(newDocument()));
    QVR::SoapUninitialize();
    EXPECT_EQ(QVR::SendSoapQuery("copier1", QVR::deviceServicePath, QVR::deviceRequestFile), 1);
}

} // namespace
} // namespace soap_test
