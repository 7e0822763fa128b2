// A properties collection of a document in another process, used over the session bus: items by name, their
// values read and written, the enumerator and the error texts that travel back with a failure.
#include <glib.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/enumvariant.h"
#include "com/remoting/bus.h"
#include "testsupport/process.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {
namespace {

using tessaly::testing::Subprocess;

// Each test starts a server process of its own and publishes under a bus name that ends in the
// test's name, so one test does not connect to another's server.
class AcrossProcesses : public UlvenicTest {
protected:
    void SetUp() override {
        // The server registers the same marshalers in its main; both ends need them before an
        // interface pointer crosses the bus.
        tessaly::com::remoting::registerXBSDKLibMarshalers();
        UlvenicTest::SetUp();
        const std::string name = std::string("org.tessaly.Test.Ulvenic.") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server = std::make_unique<Subprocess>(std::vector<std::string>{ULVENIC_PROPERTY_SERVER, name});
        // The child takes a while to publish, so connecting is retried every 20 ms for up to 10
        // seconds. The attempt comes before the clock check, so at least one is made.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (FAILED(tessaly::com::remoting::connectToPublished(name, IID_IVarnoXBProperties,
                                                                 reinterpret_cast<void**>(&properties))) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ends the server here to get its error output into the message. TearDown still runs after
        // this failure, and the null pointer keeps it from finishing the server a second time.
        if (!properties) {
            server->signal(SIGTERM);
            FAIL() << "the server did not publish its collection: "
                   << server->finish(std::chrono::seconds(30)).err;
        }
    }
    void TearDown() override {
        if (properties) {
            // The proxy is released while the server still runs; after the signal there would be
            // nobody to take the release.
            properties.Release();
            server->signal(SIGTERM);
            const auto result = server->finish(std::chrono::seconds(30));
            // 128 + 15 = 143 means that the server was still serving when the signal ended it. Had
            // a step failed earlier, it would have exited with 1.
            EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
        }
        UlvenicTest::TearDown();
    }
    // Converts the value to a string whatever its type, so the number 2121 compares as "2121".
    static std::string Text(IVarnoXBProperty* property) {
        CComVariant value;
        EXPECT_EQ(property->get_Value(&value), S_OK);
        CComVariant text;
        EXPECT_EQ(VariantChangeType(&text, &value, 0, VT_BSTR), S_OK);
        return CComBSTR(tessaly::com::view(text.bstrVal)).utf8();
    }
    std::unique_ptr<Subprocess> server;
    CComPtr<IVarnoXBProperties> properties;
};

TEST_F(AcrossProcesses, ValuesAreReadAndWrittenByName) {
    const auto hostname = Item(properties, u"hostname");
    ASSERT_TRUE(hostname);
    // The server's document holds pc%20one; the value arrives decoded.
    EXPECT_EQ(Text(hostname), "pc one");
    ASSERT_EQ(hostname->put_Value(CComVariant(u"pc 'two'")), S_OK);
    EXPECT_EQ(Text(hostname), "pc 'two'");
    EXPECT_EQ(Text(Item(properties, u"hostname")), "pc 'two'") << "a new view of the same element";
    const auto port = Item(properties, u"port");
    ASSERT_EQ(port->put_Value(CComVariant(2121)), S_OK);
    EXPECT_EQ(Text(port), "2121");
    LONG count = 0;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    // Writing two values has changed elements in place and added none.
    EXPECT_EQ(count, 3);
}

TEST_F(AcrossProcesses, TheEnumeratorYieldsEveryItem) {
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(properties->get__NewEnum(&unknown), S_OK);
    CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(&items), S_OK);
    // The names come in the order of the property elements in the server's document.
    EXPECT_EQ(EnumeratedNames(items), (std::vector<std::string>{"hostname", "port", "hostip"}));
}

TEST_F(AcrossProcesses, FailuresBringBothErrorTexts) {
    CComPtr<IVarnoXBProperty> missing;
    EXPECT_EQ(properties->get_Item(CComVariant(u"account"), &missing), TLB_QVR_E_PROPS_FAIL_ITEM_BY_NAME);
    // Taken right after the failing call, before another call can replace the error information.
    // One description carries both errors: the lookup by name and the general failure to get an
    // item.
    const std::string itemText = TakeErrorDescription();
    EXPECT_EQ(ErrorCodesIn(itemText), (std::vector<std::string>{"0x8215103c", "0x8215103e"}));
    EXPECT_NE(itemText.find("Fail to get item of Properties collection by name: account."), std::string::npos)
        << itemText;
    EXPECT_NE(itemText.find("Fail to get item from properties collection."), std::string::npos);
    EXPECT_NE(itemText.find("<Source>XBSDK.VarnoXBProperties.1</Source>"), std::string::npos);

    // The server's document marks hostip READONLY. The write is refused with both texts, and the
    // last check shows that the old address is still there.
    const auto hostip = Item(properties, u"hostip");
    EXPECT_EQ(hostip->put_Value(CComVariant(u"10.0.0.6")), TLB_QVR_E_WRONG_ACCESS);
    const std::string putText = TakeErrorDescription();
    EXPECT_EQ(ErrorCodesIn(putText), (std::vector<std::string>{"0x82150314", "0x82150304"}));
    EXPECT_NE(putText.find("Property is read only."), std::string::npos) << putText;
    EXPECT_NE(putText.find("Invalid Access."), std::string::npos);
    EXPECT_EQ(Text(hostip), "10.0.0.5");
}

} // namespace
} // namespace ulvenic::testing
