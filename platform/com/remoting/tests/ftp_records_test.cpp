// The records of the FTP receive service cross processes whole: properties with VARIANT values, users with
// their nested directories, filters with their text items, and the arrays the service allocates.
#include <gtest/gtest.h>

#include <memory>

#include "XBSDKLib_proxy.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/remoting/proxymanager.h"
#include "ftprecords.h"
#include "loopback.h"

using namespace tessaly::com::remoting;
using tessaly::com::view;

namespace {

// The service lives in the test's own process, so a test can call it through the proxy and also
// look straight at what it stored.
class FtpRecords : public ::testing::Test {
protected:
    void SetUp() override {
        CComObject<sample::FtpService>* object = nullptr;
        ASSERT_EQ(CComObject<sample::FtpService>::CreateInstance(&object), S_OK);
        // CreateInstance returns an object with a count of zero and Attach adds no reference. The
        // AddRef that follows supplies the one the smart pointer later releases.
        service.Attach(object);
        service->AddRef();
        auto channel = std::make_unique<loopback::LoopbackChannel>(static_cast<IVarnoQuarrine*>(service));
        ASSERT_EQ(createProxy(std::move(channel), IID_IVarnoQuarrine, reinterpret_cast<void**>(&proxy)),
                  S_OK);
    }

    // Declared before the proxy, so it is destroyed after it: the proxy goes while the service
    // still exists.
    CComPtr<CComObject<sample::FtpService>> service;
    CComPtr<IVarnoQuarrine> proxy;
};

} // namespace

TEST_F(FtpRecords, PropertiesComeBackInTheArrayTheServiceAllocated) {
    ASSERT_NO_FATAL_FAILURE(sample::expectPropertiesCross(proxy));
}

TEST_F(FtpRecords, UsersWithNestedDirectoriesTravelBothWays) {
    ASSERT_NO_FATAL_FAILURE(sample::expectUsersCross(proxy));
    // Reads the service's own vector, past the proxy, to show that the nested directories arrived
    // whole on the way in.
    ASSERT_EQ(service->users.size(), 2u);
    EXPECT_EQ(view(service->users[0].rgDirs[1].bstrDir), u"/in");
}

TEST_F(FtpRecords, FiltersWithTheirItems) {
    ASSERT_NO_FATAL_FAILURE(sample::expectFiltersCross(proxy));
}

TEST_F(FtpRecords, ARecordWhoseCountDisagreesIsRefusedOnTheWayOut) {
    ASSERT_NO_FATAL_FAILURE(sample::expectBrokenFiltersRefused(proxy));
}
