// A test suite whose cases share one copier simulator serving copier1 and copier2. Each case begins with
// empty scripts, both copiers' certificates pinned and the simulator's endpoint map, and reads the requests
// it caused.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/certificate_pins.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"

namespace messaging_test {

class SimulatorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<tessaly::os::PrivateTempFolder>();
        sim_ = std::make_unique<tessaly::testing::CopierSimulator>(
            folder_->path(), std::vector<std::string>{"copier1", "copier2"});
    }
    static void TearDownTestSuite() {
        sim_.reset();
        folder_.reset();
    }
    void SetUp() override {
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", sim_->endpoints().c_str(), 1);
        for (const char* name : {"copier1", "copier2"}) {
            tessaly::net::http::CertificatePins::instance().pin(name, sim_->copier(name).fingerprint);
            sim_->script(name, "[]");
        }
        seen_ = sim_->requests().size();
    }
    void TearDown() override {
        for (const char* name : {"copier1", "copier2"})
            tessaly::net::http::CertificatePins::instance().unpin(name);
    }

    // The requests that came since the case began (or since seen_ was last set).
    std::vector<tessaly::testing::CopierSimulator::Request> received() const {
        const auto all = sim_->requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end()};
    }
    // Maps one more endpoint, "<name>:<port>", to a copier's server (https or http).
    static void mapAlso(const std::string& endpoint, const std::string& copier, bool https) {
        const auto& c = sim_->copier(copier);
        const std::string map = sim_->endpoints() + ";" + endpoint + "=" + c.address + ":" +
                                std::to_string(https ? c.https : c.http);
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", map.c_str(), 1);
    }

    inline static std::unique_ptr<tessaly::os::PrivateTempFolder> folder_;
    inline static std::unique_ptr<tessaly::testing::CopierSimulator> sim_;
    std::size_t seen_ = 0;
};

} // namespace messaging_test
