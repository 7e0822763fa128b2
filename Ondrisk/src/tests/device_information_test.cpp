// The driver bound to a copier of the simulator that answers the device web service: where its device
// information comes from (cache, device, nowhere) and what it reads from it.
#include "com/guidtext.h"
#include "net/http_request.h"
#include "net/http_session.h"
#include "os/locale_environment.h"
#include "registry/registry.h"
#include "testsupport/process.h"
#include "validation/discovery_classes.h"
#include "web_service_copier.h"
#include "xml/dom.h"

namespace ondrisk {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using DeviceInformation = WebServiceCopier;

// The body of a GET over the HTTP client, through the test endpoint map; empty unless answered 200.
std::string Get(const std::string& host, std::uint16_t port, const std::string& path) {
    tessaly::net::http::Session session;
    const auto request = session.connect(host, port)->openRequest("GET", path, true);
    std::string body;
    // A failed send, a failed receive and a status other than 200 give the same empty text, so a
    // caller cannot tell them apart; the parse check in the test below is what notices.
    if (request->send() != 0 || request->receiveResponse() != 0 || request->statusCode() != 200)
        return body;
    // An empty chunk marks the end of the body. A read that fails part way also ends the loop, and
    // what was read up to then is returned.
    for (std::string chunk; request->readData(65536, &chunk) == 0 && !chunk.empty(); chunk.clear())
        body += chunk;
    return body;
}

TEST_F(DeviceInformation, TheProfilePageIsTheCopiersDescriptionFileThatDeclaresTheScanFeature) {
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    // For the argument 1 the driver names "/mfpif.xml", a path without host or port, so the
    // address and port 443 are given here.
    const std::string page = Get(address_, 443, driver->GetProfilePageUrl(1));
    CComPtr<IXMLDOMDocument> description;
    ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&description)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML reports malformed text through both its return value and the flag, and an empty page
    // from Get fails here too. The page is printed because it is the only clue to the cause.
    ASSERT_EQ(description->loadXML(CComBSTR(std::string_view(page)), &loaded), S_OK) << page;
    ASSERT_EQ(loaded, VARIANT_TRUE) << page;
    // The path finds the name node by its text, climbs to its variable with ".." and goes down
    // again to that variable's value.
    EXPECT_EQ(SelectNodeText(description,
                             u"/mfp-description/variables/variable/name[text()=\"halvern\"]/../values/value"),
              "true");
    EXPECT_EQ(SelectNodeText(description, u"/mfp-description/serviceURL"), "/mfpif-service");
}

TEST_F(DeviceInformation, WithoutCacheTheCopierIsPingedAndAskedAndTheCacheWritten) {
    // Help entries are matched against the system's own country and language, so the answer is
    // built from these codes and the test does not depend on the machine's locale.
    const tessaly::os::LocaleCodes codes = tessaly::os::systemLocaleCodes();
    // The first help entry has the right language but the country "ZZ" and must not match; the
    // next two both match. The two form addresses differ in their leading slash, "/add.cgi" and
    // "edit.cgi". The answer must be in place before Bound, because binding is what asks the
    // device.
    sim_->device("copier1", R"({"httpsd-config": {"status": "true", "port": "8443"},
        "dns-config": {"primary-address": "192.0.2.11", "secondary-address": "192.0.2.12"},
        "httpHelp": [["", "ZZ", ")" +
                                codes.language + R"(", "other.html"],
                     ["", ")" + codes.country +
                                R"(", ")" + codes.language + R"(", "first.html"],
                     ["", ")" + codes.country +
                                R"(", ")" + codes.language + R"(", "second.html"]],
        "httpProfile": "<profile-add><url>/add.cgi</url><param-name><ftp-username>u</ftp-username></param-name></profile-add><profile-update><url>edit.cgi</url></profile-update>"})");
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Queries(), 1u);
    EXPECT_TRUE(fs::exists(CacheFile(address_)));
    EXPECT_NE(ReadAll(CacheFile(address_)).find("<friendlyName>copier1</friendlyName>"), std::string::npos);
    EXPECT_EQ(Property("HTTPSEnabled"), "true");
    EXPECT_EQ(Property("HTTPSPort"), "8443");
    EXPECT_EQ(Property("non-anonymous_logon"), "true");
    EXPECT_EQ(Text("//copier/@helppage"), "second.html") << "of two matching entries the last";
    EXPECT_EQ(Text("//copier/dnsprimary"), "192.0.2.11");
    EXPECT_EQ(Text("//copier/dnssecondary"), "192.0.2.12");
    // The reported port 8443 goes into the base address, and the help page "second.html" is
    // appended to that.
    EXPECT_EQ(driver->GetDeviceBaseUrl(), "https://" + address_ + ":8443/");
    EXPECT_EQ(driver->GetHelpPageUrl(), "https://" + address_ + ":8443/second.html");
    EXPECT_EQ(driver->GetProfilePageUrl(1), "/mfpif.xml");
    // The argument 0 takes the address of profile-update, not of profile-add, and puts the missing
    // slash in front: "edit.cgi" becomes "/edit.cgi". An argument of 2 gives an empty text.
    EXPECT_EQ(driver->GetProfilePageUrl(0), "/edit.cgi");
    EXPECT_EQ(driver->GetProfilePageUrl(2), "");
    EXPECT_EQ(driver->GetScanFeatureVersion(), 0.0) << "a get_information answer has no mfp-description";
}

TEST_F(DeviceInformation, ByDefaultACacheWithinThirtyMinutesAnswers) {
    // 29 minutes here and 31 minutes in ByDefaultTheCacheIsAgeChecked enclose the default limit of
    // 30 from both sides.
    WriteCache(address_, "cached", "9443", 29min);
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Queries(), 0u) << "the simulator logs no request";
    // The port 9443 occurs only in the written cache, while the simulator's default answer leads
    // to 443, so the port shows which source was used.
    EXPECT_EQ(Property("HTTPSPort"), "9443");
    EXPECT_EQ(driver->GetDeviceBaseUrl(), "https://" + address_ + ":9443/");
}

TEST_F(DeviceInformation, WithTheAgeCheckAStaleCacheIsReplacedByTheCopiersAnswer) {
    // The validity is counted in minutes: with 5, the cache of 6 minutes is stale here and the one
    // of 4 minutes in a later test still answers. The configuration is written before the driver
    // is bound.
    WriteConfig(R"(<validity check="True">5</validity>)");
    WriteCache(address_, "cached", "9443", 6min);
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 1u);
    EXPECT_EQ(Property("HTTPSPort"), "443");
    const std::string cache = ReadAll(CacheFile(address_));
    // The old name must be gone as well as the new one present, which shows that the file was
    // replaced and not added to.
    EXPECT_EQ(cache.find("cached"), std::string::npos);
    EXPECT_NE(cache.find("<friendlyName>copier1</friendlyName>"), std::string::npos);
    EXPECT_NE(cache.find("<address>Room of copier1</address>"), std::string::npos);
}

TEST_F(DeviceInformation, ByDefaultTheCacheIsAgeChecked) {
    WriteCache(address_, "cached", "9443", 31min);
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 1u);
    EXPECT_EQ(Property("HTTPSPort"), "443");
}

TEST_F(DeviceInformation, OnlyACheckOfFalseUsesAnyCache) {
    WriteConfig(R"(<validity check="FALSE">5</validity>)");
    // Ten hours exceed both the configured 5 minutes and the default of 30, so an age check of
    // either kind would have led to a query.
    WriteCache(address_, "cached", "9443", 10h);
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 0u);
    EXPECT_EQ(Property("HTTPSPort"), "9443");
}

TEST_F(DeviceInformation, WithTheAgeCheckACacheWithinTheValidityAnswers) {
    WriteConfig(R"(<validity check="True">5</validity>)");
    WriteCache(address_, "cached", "9443", 4min);
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 0u);
    EXPECT_EQ(Property("HTTPSPort"), "9443");
}

TEST_F(DeviceInformation, ACacheThatDoesNotParseCountsAsNone) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Bound reads it. The file is young, so its age cannot be what rules it out.
    std::ofstream(CacheFile(address_), std::ios::trunc) << "<SOAP-ENV:Envelope><unclosed>";
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 1u);
    EXPECT_EQ(Property("HTTPSEnabled"), "true");
}

TEST_F(DeviceInformation, ACopierAddressedByNameWithoutCacheIsNotAsked) {
    ProbedCprMfpif* const driver = Bound("copier1");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Queries(), 0u);
    // Without device information the driver falls back to plain HTTP on port 80, and the base
    // address then carries no port.
    EXPECT_EQ(Property("HTTPSEnabled"), "false");
    EXPECT_EQ(Property("HTTPSPort"), "80");
    EXPECT_EQ(Property("non-anonymous_logon"), "false");
    EXPECT_EQ(Text("//copier/@helppage"), "");
    EXPECT_EQ(driver->GetDeviceBaseUrl(), "http://copier1/");
    EXPECT_EQ(driver->GetHelpPageUrl(), "http://copier1/");
    // The address for 1 is the same with and without device information; the one for 0 comes from
    // the device's answer and is empty here.
    EXPECT_EQ(driver->GetProfilePageUrl(1), "/mfpif.xml");
    EXPECT_EQ(driver->GetProfilePageUrl(0), "");
}

TEST_F(DeviceInformation, TheHttpsServiceAndItsPort) {
    // The status counts only as lower-case "true": "TRUE" leaves HTTPS off although its port 8443
    // is still taken over. A null port becomes 443 with HTTPS and 80 without, and "abc" becomes 0,
    // which even reaches the base address.
    const struct {
        const char* httpsd;
        const char* enabled;
        const char* port;
        std::string base;
    } cases[] = {
        {R"({"status": "true", "port": null})", "true", "443", "https://" + address_ + ":443/"},
        {R"({"status": "TRUE", "port": "8443"})", "false", "8443", "http://" + address_ + "/"},
        {R"({"status": "false", "port": null})", "false", "80", "http://" + address_ + "/"},
        {R"({"status": "true", "port": "abc"})", "true", "0", "https://" + address_ + ":0/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.httpsd);
        // The binding of the row before wrote a cache that is still young; left in place, it would
        // answer instead of the new device settings.
        fs::remove(CacheFile(address_));
        sim_->device("copier1", std::string(R"({"httpsd-config": )") + c.httpsd + "}");
        ProbedCprMfpif* const driver = Bound(address_);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(Property("HTTPSEnabled"), c.enabled);
        EXPECT_EQ(Property("HTTPSPort"), c.port);
        EXPECT_EQ(driver->GetDeviceBaseUrl(), c.base);
    }
}

TEST_F(DeviceInformation, WithoutAMatchingHelpEntryTheHelpPageIsTheBaseAddress) {
    // One entry is for another country and language, the other has only two of the four elements.
    // Neither may supply a page, and the short one must not disturb the binding.
    sim_->device("copier1", R"({"httpHelp": [["", "ZZ", "zz", "zz.html"], ["", "ZZ"]]})");
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Text("//copier/@helppage"), "");
    EXPECT_EQ(driver->GetHelpPageUrl(), "https://" + address_ + ":443/");
}

// Needs a process of its own: a bridge once bound stays bound.
// ValidateCopier runs the copier's validator, the web-service one, which asks the device itself although the
// driver's device information and the cache file are young; the device's identity decides.
TEST_F(DeviceInformation, ValidationAsksTheDeviceThroughTheWebServiceValidator) {
    const auto registered = tessaly::testing::runProcess({PELLWICK_REGSVR, "/s", PELLWICK_LIBRARY});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"XBSDK.CprMfpif\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string clsid = tessaly::com::toUtf16(kGuid);
    // The size of a REG_SZ value is in bytes and includes the terminating null: 38 characters
    // would give (38 + 1) * 2 = 78.
    RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                  static_cast<DWORD>((clsid.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    const std::string guidval = "guidval=\"" + tessaly::com::formatGuid(CLSID_MfpifValidator) + "\"";
    // Both rows bind to the same simulated device; only the identity stored with the copier
    // differs, and the second does not fit what the device answers.
    const struct {
        const char* id;
        HRESULT result;
        const char* validated;
    } rows[] = {{"SIM-copier1MX-SIM", S_OK, "true"}, {"OTHER1MX-SIM", TLB_QVR_E_IPNOTSAMEDEVICE, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_NE(Bound(address_, std::string("id=\"") + row.id + "\" " + guidval), nullptr);
        ASSERT_TRUE(fs::exists(CacheFile(address_)));
        // Requests made up to here belong to the binding. Moving the mark past them leaves only
        // what ValidateCopier sends.
        seen_ = sim_->requests().size();
        EXPECT_EQ(driver_->ValidateCopier(CComBSTR(std::string_view(address_))), row.result);
        std::vector<std::string> asked;
        // One copy of the list is kept, so that the begin and end iterators below belong to the
        // same vector.
        const auto all = sim_->requests();
        for (auto at = all.begin() + static_cast<std::ptrdiff_t>(seen_); at != all.end(); ++at)
            asked.push_back(at->method + " " + at->path);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "GET /mfpif.xml") << "the validator asks the device";
        EXPECT_EQ(Text("//copier/validated"), row.validated);
        // Both sides are truth values: the new description must be stored when the validation
        // succeeds and must not be when it fails.
        EXPECT_EQ(Text("//copier/configxml").find("/mfpif-service") != std::string::npos, row.result == S_OK)
            << "the validator's record is the new description";
    }
}

TEST_F(DeviceInformation, WithoutTheBridgeTheLoadFailsWithAnEventLogEntryAndTheBindingStands) {
    const fs::path bridge = tessaly::os::installationFolder() / "libFenmarro.so";
    fs::remove(bridge);
    const fs::path events = folder_->path() / "events.jsonl";
    // With the old log removed, an entry found below can only come from this binding.
    fs::remove(events);
    ProbedCprMfpif* const driver = Bound(address_);
    // The link is restored before the first assertion, since a failed ASSERT returns at once and
    // would leave later tests without the bridge.
    fs::create_symlink(FENMARRO_LIBRARY, bridge);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Queries(), 0u);
    EXPECT_FALSE(fs::exists(CacheFile(address_)));
    EXPECT_EQ(Property("HTTPSEnabled"), "false");
    const std::string log = ReadAll(events);
    EXPECT_NE(log.find(R"({"source":"XBSDK.Ondrisk","type":1,"category":0,"eventId":4,)"
                       R"("strings":["Soap operation failed"])"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace ondrisk
