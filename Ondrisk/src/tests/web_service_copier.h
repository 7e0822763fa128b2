// The fixture of the driver's tests against the simulator: one simulator for the suite serving copier1 as a
// web-service copier with a further HTTPS server for port 8443, whose certificate each case pins, the bridge
// beside the program, and the driver bound in the test's apartment to a copier element of the test's
// document.
#pragma once

#include <atomic>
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
#include "testsupport/copier_sim.h"

namespace ondrisk::testing {

namespace fs = std::filesystem;
using tessaly::testing::CopierSimulator;

// Bound writes this GUID into each copier element it loads, so a case that needs the driver's
// identity can compare with it.
constexpr char kGuid[] = "{BD02014F-E1AB-4323-AC25-E67B89795924}";

// The using-declarations only raise inherited members to public so that cases can call them
// directly. Bound hands out this type, so a member needed by a new case has to be listed here
// first.
class ProbedCprMfpif : public CCprMfpif {
public:
    using CCprMfpif::GetErrorHelpReference;
    using CCprMfpif::GetFailureText;
    using CCprMfpif::SelectProfilesForDelete;
    using CCprMfpif::SelectProfilesForSave;
    using QVR::CCopierCore::GetHttpErrorText;
    using QVR::CCopierCore::m_clsidDriver;

    // Notes the driver's window as the messages that reach it show it.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID) override {
        // A message without a window leaves the last real handle in place instead of clearing it.
        if (hWnd)
            window = hWnd;
        return CCprMfpif::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    // Null until the first message with a window arrives. It is atomic so that a case may poll it
    // while another thread handles messages.
    std::atomic<HWND> window = nullptr;
};

// The folder and simulator are static and last for the whole suite, while the address, request
// mark and driver belong to one case. Whatever a case changes in the shared simulator or on disk
// has to be reset in SetUp.
class WebServiceCopier : public mirelto::testing::DriverFixture {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because the simulator is constructed with its path.
        folder_ = std::make_unique<tessaly::os::PrivateTempFolder>();
        sim_ = std::make_unique<CopierSimulator>(
            folder_->path(), std::vector<std::string>{"copier1"}, std::map<std::string, std::string>{},
            std::map<std::string, std::vector<int>>{{"copier1", {8443}}});
        sim_->webService("copier1");
        // An existing entry is kept, since create_symlink throws when the name is already taken.
        const fs::path beside = tessaly::os::installationFolder() / "libFenmarro.so";
        if (!fs::exists(beside))
            fs::create_symlink(FENMARRO_LIBRARY, beside);
        // Overwriting lets a copy left by an earlier run be replaced; without the option copy_file
        // would throw.
        fs::copy_file(SOAP_DEVICE_XML, fs::path(QVR::GetDataFolder()) / "device.xml",
                      fs::copy_options::overwrite_existing);
    }
    // Teardown runs in reverse order, so the simulator is gone before the folder whose path it was
    // given.
    static void TearDownTestSuite() {
        sim_.reset();
        folder_.reset();
    }
    void SetUp() override {
        DriverFixture::SetUp();
        address_ = sim_->copier("copier1").address;
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", sim_->endpoints().c_str(), 1);
        // The pin is set under the same address that TearDown unpins, so address_ must not change
        // during a case.
        tessaly::net::http::CertificatePins::instance().pin(address_, sim_->copier("copier1").fingerprint);
        // The simulator outlives the case, so an empty script and device replace whatever the
        // previous case set.
        sim_->script("copier1", "[]");
        sim_->device("copier1", "{}");
        // Removing a file that is absent is no error, so the first case passes here too. Without
        // these two removals a case would start with the settings or cached answer of the one
        // before.
        fs::remove(tessaly::os::installationFolder() / "casperon.config");
        fs::remove(CacheFile(address_));
        setenv("TESSALY_EVENTLOG", (folder_->path() / "events.jsonl").c_str(), 1);
        // Marks where this case's requests begin. With 5 requests logged so far, Queries starts at
        // index 5 and ignores the earlier ones.
        seen_ = sim_->requests().size();
    }
    // The driver is released while the pin and the base fixture are still in place. A pointer from
    // Bound must not be used after this.
    void TearDown() override {
        driver_.Release();
        unsetenv("TESSALY_EVENTLOG");
        tessaly::net::http::CertificatePins::instance().unpin(address_);
        DriverFixture::TearDown();
    }

    static fs::path CacheFile(const std::string& host) {
        return fs::path(QVR::GetDataFolder()) / (host + "_SoapResponse.xml");
    }
    // The validity goes in unescaped, so it must be valid XML text. SetUp deletes the file, so a
    // case has to call this itself.
    static void WriteConfig(const std::string& validity) {
        std::ofstream(tessaly::os::installationFolder() / "casperon.config", std::ios::trunc)
            << "<casperon><protocols><soap><cache>" << validity << "</cache></soap></protocols></casperon>\n";
    }
    // Binary mode keeps line ends as stored. A file that can't be opened reads as an empty string.
    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A cache file of the copier's answer with these texts, dated age ago.
    static void WriteCache(const std::string& host, const std::string& friendlyName, const std::string& port,
                           std::chrono::seconds age) {
        // The stream is a temporary that closes at the end of this statement. A named stream still
        // open below could write later and undo the file's date.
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
        // An age of 3600 seconds dates the file one hour back, and zero dates it now.
        fs::last_write_time(CacheFile(host), fs::file_time_type::clock::now() - age);
    }

    std::size_t Queries() const {
        std::size_t count = 0;
        // This is a copy, so the iterators below stay valid if further requests come in.
        const auto all = sim_->requests();
        for (auto at = all.begin() + static_cast<std::ptrdiff_t>(seen_); at != all.end(); ++at)
            count += at->path == "/mfpif-service";
        return count;
    }

    // The driver bound to a copier element at the address, with the attributes and children.
    ProbedCprMfpif* Bound(const std::string& address, const std::string& attributes = {},
                          const std::string& children = {}) {
        // Attributes and children are pasted in as raw XML, so the caller must quote and escape
        // them.
        Load("<copier ip=\"" + address + "\" GUID=\"" + kGuid + "\" " + attributes + ">" + children +
             "</copier>");
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. A failed bind is therefore reported and may yield null.
        EXPECT_EQ(Bind<ProbedCprMfpif>(address, driver_), S_OK);
        // The steps lead from the interface through the base that implements it down to the probed
        // class. Nothing is checked at run time; the cast holds because Bind was asked for exactly
        // this class. The pointer is borrowed, and driver_ keeps the reference.
        return driver_ ? static_cast<ProbedCprMfpif*>(static_cast<CCprMfpif*>(
                             static_cast<QVR::CCopierImpl<mirelto::CMirelto>*>(driver_.p)))
                       : nullptr;
    }
    // The name sits between single quotes in the XPath, so it must not contain an apostrophe.
    std::string Property(const std::string& name) const {
        return Text("//copier/properties/property[@name='" + name + "']/value");
    }

    inline static std::unique_ptr<tessaly::os::PrivateTempFolder> folder_;
    inline static std::unique_ptr<CopierSimulator> sim_;
    std::string address_;
    std::size_t seen_ = 0;
    CComPtr<IVarnoXBCopier> driver_;
};

} // namespace ondrisk::testing
