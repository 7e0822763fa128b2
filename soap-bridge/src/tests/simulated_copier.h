// The fixture of the bridge's and the routines' tests: one copier simulator for the suite serving copier1,
// whose certificate each case pins, with empty scripts and the default device description.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/certificate_pins.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"

namespace soap_test {

class SimulatedCopier : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<tessaly::os::PrivateTempFolder>();
        sim_ = std::make_unique<tessaly::testing::CopierSimulator>(folder_->path(),
                                                                   std::vector<std::string>{"copier1"});
    }
    static void TearDownTestSuite() {
        sim_.reset();
        folder_.reset();
    }
    void SetUp() override {
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", sim_->endpoints().c_str(), 1);
        tessaly::net::http::CertificatePins::instance().pin("copier1", sim_->copier("copier1").fingerprint);
        sim_->script("copier1", "[]");
        sim_->device("copier1", "{}");
        seen_ = sim_->requests().size();
    }
    void TearDown() override { tessaly::net::http::CertificatePins::instance().unpin("copier1"); }

    // The requests that came since the case began.
    std::vector<tessaly::testing::CopierSimulator::Request> received() const {
        const auto all = sim_->requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end()};
    }

    inline static std::unique_ptr<tessaly::os::PrivateTempFolder> folder_;
    inline static std::unique_ptr<tessaly::testing::CopierSimulator> sim_;
    std::size_t seen_ = 0;
};

} // namespace soap_test
