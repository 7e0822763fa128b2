// Copier collections in Casperon's process whose copiers, with profiles of this PC, are simulated ones
// (tests/support/copier_sim.py) on loopback addresses, reached over HTTPS through the certificate pinned for
// each, as a first validation leaves it; the flow manager registered, as the application's save needs it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "copiers_process.h"
#include "net/certificate_pins.h"
#include "os/data_protection.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"

namespace quellin::testing {

class ProfileCopiers : public CopiersProcess {
protected:
    // With the flow manager, whose flows every save of the application writes.
    void SetUp() override {
        CopiersProcess::SetUp();
        const auto registered = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", KORTAVAL_LIBRARY});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
    }
    // The simulated copiers by name, each on its loopback address.
    void Simulate(const std::map<std::string, std::string>& addresses) {
        std::vector<std::string> names;
        for (const auto& [name, address] : addresses)
            names.push_back(name);
        sim = std::make_unique<tessaly::testing::CopierSimulator>(simFolder.path() / "sim", names, addresses);
        for (const auto& [name, address] : addresses) {
            sim->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
            tessaly::net::http::CertificatePins::instance().pin(address, sim->copier(name).fingerprint);
        }
        ASSERT_NO_FATAL_FAILURE(ShareEndpoints());
    }
    // Bus-started servers reach the simulated copiers.
    void ShareEndpoints() {
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "TESSALY_TEST_HTTP_ENDPOINTS", sim->endpoints().c_str());
        GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                       g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
    }
    void TearDown() override {
        CopiersProcess::TearDown();
        sim.reset();
    }

    // A copier element of CMirelto at the address with its log-in, a status, and profiles of this PC by
    // name and opcode.
    static std::string CopierWithProfiles(const std::string& ip, const std::string& id,
                                          const std::string& status,
                                          const std::vector<std::pair<std::string, std::string>>& profiles) {
        const std::string children =
            "<status>" + status + "</status>" + mirelto::testing::ProfileChildren(profiles);
        return mirelto::testing::CopierXml(ip, PageText("copier_utf8.xml"),
                                           "id=\"" + id + "\" user=\"admin\" password=\"" +
                                               tessaly::os::protectSecret("s3cret") + "\"",
                                           children);
    }

    // "<copier> <scheme> <operation> <profile>" of each profile form posted so far.
    std::vector<std::string> Posted() const {
        std::vector<std::string> posted;
        for (const auto& request : sim->requests())
            if (request.method == "POST")
                posted.push_back(request.copier + " " + request.scheme + " " + request.operation + " " +
                                 request.profile);
        return posted;
    }

    tessaly::os::PrivateTempFolder simFolder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
};

} // namespace quellin::testing
