// The profile upkeep of a program object in the test's process against Casperon's process with the copier
// collection and the XML-page driver, and copiers of the copier simulator on loopback addresses. The test's
// thread is the program's main thread: the copiers' events reach the upkeep's sinks while it serves its
// apartment.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "application/quarrine_app.h"
#include "copiers_process.h"
#include "framework/qvr_config.h"
#include "framework/stored_text.h"
#include "net/certificate_pins.h"
#include "os/data_protection.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"
#include "testsupport/xml_text.h"
#include "upkeep/profile_update.h"
#include "upkeep/save_dialog.h"

namespace quarrine::testing {

namespace fs = std::filesystem;

// A profile of this PC on a copier: its name and opcode.
struct ProfileOf {
    std::string name;
    std::string opcode;
};

// The profiles element of a copier with this PC's profiles; with a host id they carry it, as the profiles
// that host addressing rewrites do.
inline std::string ProfilesXml(const std::vector<ProfileOf>& profiles, const std::string& hostId = {}) {
    std::string children =
        "<properties><property name=\"copieraddressing\" type=\"INTEGER\"><value>1</value>"
        "</property><property name=\"hostaddressing\" type=\"STRING\" access=\"READWRITE\" "
        "notifybeforechange=\"true\" notifyafterchange=\"true\"><value>1</value></property>"
        "</properties><profiles>";
    for (const auto& [name, opcode] : profiles) {
        children += "<profile name=\"" + tessaly::testing::xmlEscaped(name) + "\" opcode=\"" + opcode +
                    "\" profiletype=\"DESKTOP\"><properties>";
        for (const auto& [property, value] : {std::pair{"initial", "S"}, std::pair{"directory", "scan"},
                                              std::pair{"host", "192.0.2.10"}, std::pair{"port", "4687"}})
            children += std::string("<property name=\"") + property + "\" type=\"STRING\"><value>" +
                        QVR::EncodeStoredText(value) + "</value></property>";
        if (!hostId.empty())
            children += "<property name=\"hostid\" type=\"STRING\"><value>" +
                        tessaly::testing::xmlEscaped(hostId) + "</value></property>";
        children += "</properties></profile>";
    }
    return children + "</profiles>";
}

class Upkeep : public quellin::testing::CopiersProcess {
protected:
    void SetUp() override {
        CopiersProcess::SetUp();
        // The document is saved with the flows collection of Casperon's stand-ins.
        casperon::testing::SetRegistryString(HKEY_CLASSES_ROOT,
                                             "CLSID\\{C3016365-ABFE-445B-9204-9C77099291E6}\\InprocServer32",
                                             "", CASPERON_FLOWS_LIBRARY);
        sim = StartSimulator(simFolder.path() / "sim", {"good", "refusing"});
        // The driver reaches each copier by its address, whose certificate is pinned as at a validation.
        for (const char* name : {"good", "refusing"}) {
            sim->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
            tessaly::net::http::CertificatePins::instance().pin(Address(name), sim->copier(name).fingerprint);
        }
        // The refusing copier answers every profile form with an error status.
        sim->script("refusing", R"([{"path": "/qvr.html", "method": "POST", "times": "always", "status": 200,
            "reason": "OK", "headers": [["Extend-varno-setting-status", "902"]],
            "body": "<html><body>Setting failed.</body></html>"}])");
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "TESSALY_TEST_HTTP_ENDPOINTS", sim->endpoints().c_str());
        GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                       g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
        // Each test reads its own lines.
        logs = tessaly::os::dataRoot() / "upkeep-logs";
        fs::remove_all(logs);
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(app->Logger().Open(logs.string(), settings));
    }
    void TearDown() override {
        delete g_pSaveDialog;
        DiscardCurrentUpkeep();
        g_nUpkeepState = 0;
        app.reset();
        for (const char* name : {"good", "refusing"})
            tessaly::net::http::CertificatePins::instance().unpin(Address(name));
        CopiersProcess::TearDown();
        // A server that the data file started beside the first ends too, so that the next test's server
        // starts with the next test's copiers.
        for (pid_t pid = casperon::testing::ServerPid(); pid > 0; pid = casperon::testing::ServerPid()) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(casperon::testing::Eventually([&] { return casperon::testing::ProcessGone(pid); }));
        }
        sim.reset();
    }

    // The copiers; a test whose Casperon runs in a network of its own starts them there.
    virtual std::unique_ptr<tessaly::testing::CopierSimulator>
    StartSimulator(const fs::path& where, std::vector<std::string> names) {
        return std::make_unique<tessaly::testing::CopierSimulator>(where, names);
    }

    std::string Address(const std::string& name) const { return sim->copier(name).address; }
    // A copier element of the driver for the simulated copier (or an address) with this PC's profiles.
    std::string Copier(const std::string& ip, const std::string& id, const std::vector<ProfileOf>& profiles,
                       const std::string& attributes = {}) {
        return mirelto::testing::CopierXml(ip, mirelto::testing::PageText("copier_utf8.xml"),
                                           "id=\"" + id + "\" " + attributes, ProfilesXml(profiles));
    }
    std::string Of(const std::string& ip, const std::string& what) {
        return Text("/casperon/copierdata/copier[@ip='" + ip + "']/" + what);
    }
    // The form posts the copier received: "<operation> <profile>".
    std::vector<std::string> Posted(const std::string& name) const {
        std::vector<std::string> posted;
        for (const auto& request : sim->requests())
            if (request.copier == name && request.method == "POST" && !request.operation.empty())
                posted.push_back(request.operation + " " + request.profile);
        return posted;
    }
    std::string UpkeepLog() const {
        std::ifstream in(app->Logger().CurrentPath());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Logged(const std::string& line) const { return UpkeepLog().find(line) != std::string::npos; }
    // Serves the apartment until the current asynchronous run has finished.
    static bool RunFinished() {
        return casperon::testing::Eventually(
            [] { return g_pProfileUpdate && g_pProfileUpdate->IsFinished(); }, std::chrono::seconds(60));
    }

    tessaly::os::PrivateTempFolder simFolder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    std::unique_ptr<CQuarrineApp> app = std::make_unique<CQuarrineApp>();
    fs::path logs;
};

} // namespace quarrine::testing
