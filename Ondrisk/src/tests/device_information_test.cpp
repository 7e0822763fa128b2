// The driver bound to a copier of the simulator that answers the device web service: where its device
// information comes from (cache, device, nowhere) and what it reads from it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "driver/cpr_mfpif.h"
#include "driver_fixture.h"
#include "framework/folders.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "os/locale_environment.h"
#include "testsupport/copier_sim.h"

namespace ondrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::testing::CopierSimulator;

constexpr char kGuid[] = "{BD02014F-E1AB-4323-AC25-E67B89795924}";

class ProbedCprMfpif : public CCprMfpif {};

class DeviceInformation : public mirelto::testing::DriverFixture {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<tessaly::os::PrivateTempFolder>();
        sim_ = std::make_unique<CopierSimulator>(folder_->path(), std::vector<std::string>{"copier1"});
        const fs::path beside = tessaly::os::installationFolder() / "libFenmarro.so";
        if (!fs::exists(beside))
            fs::create_symlink(FENMARRO_LIBRARY, beside);
        fs::copy_file(SOAP_DEVICE_XML, fs::path(QVR::GetDataFolder()) / "device.xml",
                      fs::copy_options::overwrite_existing);
    }
    static void TearDownTestSuite() {
        sim_.reset();
        folder_.reset();
    }
    void SetUp() override {
        DriverFixture::SetUp();
        address_ = sim_->copier("copier1").address;
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", sim_->endpoints().c_str(), 1);
        tessaly::net::http::CertificatePins::instance().pin(address_, sim_->copier("copier1").fingerprint);
        sim_->script("copier1", "[]");
        sim_->device("copier1", "{}");
        fs::remove(tessaly::os::installationFolder() / "casperon.config");
        fs::remove(CacheFile(address_));
        setenv("TESSALY_EVENTLOG", (folder_->path() / "events.jsonl").c_str(), 1);
        seen_ = sim_->requests().size();
    }
    void TearDown() override {
        driver_.Release();
        unsetenv("TESSALY_EVENTLOG");
        tessaly::net::http::CertificatePins::instance().unpin(address_);
        DriverFixture::TearDown();
    }

    static fs::path CacheFile(const std::string& host) {
        return fs::path(QVR::GetDataFolder()) / (host + "_SoapResponse.xml");
    }
    static void WriteConfig(const std::string& validity) {
        std::ofstream(tessaly::os::installationFolder() / "casperon.config", std::ios::trunc)
            << "<casperon><protocols><soap><cache>" << validity << "</cache></soap></protocols></casperon>\n";
    }
    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A cache file of the copier's answer with these texts, dated age ago.
    static void WriteCache(const std::string& host, const std::string& friendlyName, const std::string& port,
                           std::chrono::seconds age) {
        std::ofstream(CacheFile(host), std::ios::trunc)
            << "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:mfp=\"urn:schemas-varno-com:mfpif-service:1.0\"><SOAP-ENV:Body><mfp:get_"
               "informationResponse>"
               "<responses><response><request>/system-status/device/machine-config</request><value>"
               "<machine-config><friendlyName>"
            << friendlyName
            << "</friendlyName></machine-config></value></response><response>"
               "<request>/system-setting/network/config/httpsd-config</request><value><httpsd-config>"
               "<status>true</status><port>"
            << port
            << "</port></httpsd-config></value></response></responses></mfp:get_informationResponse>"
               "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        fs::last_write_time(CacheFile(host), fs::file_time_type::clock::now() - age);
    }

    std::size_t Queries() const {
        std::size_t count = 0;
        const auto all = sim_->requests();
        for (auto at = all.begin() + static_cast<std::ptrdiff_t>(seen_); at != all.end(); ++at)
            count += at->path == "/mfpif-service";
        return count;
    }

    // The driver bound to a copier element at the address.
    ProbedCprMfpif* Bound(const std::string& address) {
        Load("<copier ip=\"" + address + "\" GUID=\"" + kGuid + "\"/>");
        EXPECT_EQ(Bind<ProbedCprMfpif>(address, driver_), S_OK);
        return driver_ ? static_cast<ProbedCprMfpif*>(
                             static_cast<CCprMfpif*>(static_cast<QVR::CCopierImpl<CCprMfpif>*>(driver_.p)))
                       : nullptr;
    }
    std::string Property(const std::string& name) const {
        return Text("//copier/properties/property[@name='" + name + "']/value");
    }

    inline static std::unique_ptr<tessaly::os::PrivateTempFolder> folder_;
    inline static std::unique_ptr<CopierSimulator> sim_;
    std::string address_;
    std::size_t seen_ = 0;
    CComPtr<IVarnoXBCopier> driver_;
};

TEST_F(DeviceInformation, WithoutCacheTheCopierIsPingedAndAskedAndTheCacheWritten) {
    const tessaly::os::LocaleCodes codes = tessaly::os::systemLocaleCodes();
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
    EXPECT_EQ(driver->GetDeviceBaseUrl(), "https://" + address_ + ":8443/");
    EXPECT_EQ(driver->GetHelpPageUrl(), "https://" + address_ + ":8443/second.html");
    EXPECT_EQ(driver->GetProfilePageUrl(1), "/mfpif.xml");
    EXPECT_EQ(driver->GetProfilePageUrl(0), "/edit.cgi");
    EXPECT_EQ(driver->GetProfilePageUrl(2), "");
    EXPECT_EQ(driver->GetScanFeatureVersion(), 0.0) << "a get_information answer has no mfp-description";
}

TEST_F(DeviceInformation, ByDefaultACacheWithinThirtyMinutesAnswers) {
    WriteCache(address_, "cached", "9443", 29min);
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Queries(), 0u) << "the simulator logs no request";
    EXPECT_EQ(Property("HTTPSPort"), "9443");
    EXPECT_EQ(driver->GetDeviceBaseUrl(), "https://" + address_ + ":9443/");
}

TEST_F(DeviceInformation, WithTheAgeCheckAStaleCacheIsReplacedByTheCopiersAnswer) {
    WriteConfig(R"(<validity check="True">5</validity>)");
    WriteCache(address_, "cached", "9443", 6min);
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 1u);
    EXPECT_EQ(Property("HTTPSPort"), "443");
    const std::string cache = ReadAll(CacheFile(address_));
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
    std::ofstream(CacheFile(address_), std::ios::trunc) << "<SOAP-ENV:Envelope><unclosed>";
    ASSERT_NE(Bound(address_), nullptr);
    EXPECT_EQ(Queries(), 1u);
    EXPECT_EQ(Property("HTTPSEnabled"), "true");
}

TEST_F(DeviceInformation, ACopierAddressedByNameWithoutCacheIsNotAsked) {
    ProbedCprMfpif* const driver = Bound("copier1");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Queries(), 0u);
    EXPECT_EQ(Property("HTTPSEnabled"), "false");
    EXPECT_EQ(Property("HTTPSPort"), "80");
    EXPECT_EQ(Property("non-anonymous_logon"), "false");
    EXPECT_EQ(Text("//copier/@helppage"), "");
    EXPECT_EQ(driver->GetDeviceBaseUrl(), "http://copier1/");
    EXPECT_EQ(driver->GetHelpPageUrl(), "http://copier1/");
    EXPECT_EQ(driver->GetProfilePageUrl(1), "/mfpif.xml");
    EXPECT_EQ(driver->GetProfilePageUrl(0), "");
}

TEST_F(DeviceInformation, TheHttpsServiceAndItsPort) {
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
    sim_->device("copier1", R"({"httpHelp": [["", "ZZ", "zz", "zz.html"], ["", "ZZ"]]})");
    ProbedCprMfpif* const driver = Bound(address_);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(Text("//copier/@helppage"), "");
    EXPECT_EQ(driver->GetHelpPageUrl(), "https://" + address_ + ":443/");
}

} // namespace
} // namespace ondrisk
