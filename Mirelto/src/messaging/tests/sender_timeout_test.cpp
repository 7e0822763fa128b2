// The time-out of the senders' exchanges, from the casperon.config beside the sending program: copies of
// the probe run beside files of the test's own while the copier stays silent.
#include <gtest/gtest.h>

#include "os/folders.h"
#include "program_beside.h"
#include "testsupport/copier_sim.h"

namespace {

using tessaly::testing::CopierSimulator;

struct Sent {
    long code = 0;
    long milliseconds = 0;
};

Sent RunProbe(const std::string& kind, const std::string& timeoutElement) {
    const QVR::testing::ProgramBeside probe("mirelto_sender_probe");
    probe.write("casperon.config",
                "<config><protocols><http>" + timeoutElement + "</http></protocols></config>");
    const auto result = probe.run({kind, "http://copier1/qvr.html"});
    Sent sent;
    EXPECT_EQ(std::sscanf(result.out.c_str(), "%ld %ld", &sent.code, &sent.milliseconds), 2) << result.err;
    return sent;
}

class SenderTimeout : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<CopierSimulator>(folder_.path(), std::vector<std::string>{"copier1"});
        sim_->script("copier1", R"([{"path": "/qvr.html", "silent": true, "times": "always"}])");
    }
    tessaly::os::PrivateTempFolder folder_;
    std::unique_ptr<CopierSimulator> sim_;
};

TEST_F(SenderTimeout, ASilentCopierEndsTheMessageAtTheConfiguredTimeOut) {
    for (const char* kind : {"sync", "async"}) {
        SCOPED_TRACE(kind);
        const Sent sent = RunProbe(kind, "<timeout>700</timeout>");
        EXPECT_EQ(sent.code, 12002);
        EXPECT_GE(sent.milliseconds, 700);
        EXPECT_LT(sent.milliseconds, 4000);
    }
}

TEST_F(SenderTimeout, AnEmptyOrNonPositiveTimeOutMeansTheDefault) {
    // 0 would mean no limit: the default of 5000 ms holds instead.
    for (const char* element : {"<timeout>0</timeout>", "<timeout/>"}) {
        SCOPED_TRACE(element);
        const Sent sent = RunProbe("sync", element);
        EXPECT_EQ(sent.code, 12002);
        EXPECT_GE(sent.milliseconds, 5000);
        EXPECT_LT(sent.milliseconds, 9000);
    }
}

} // namespace
