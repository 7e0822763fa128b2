// The driver core in the server's process: ValidateCopier through the test's stand-in validator against
// the pages simulated copiers serve, and Status with its event-log entry.
#include <gtest/gtest.h>

#include "com/guidtext.h"
#include "driver_process.h"
#include "os/folders.h"
#include "registry_values.h"
#include "standin_validator.h"
#include "testsupport/copier_sim.h"

namespace mirelto {
namespace {

class DriverCore : public testing::DriverProcess {
protected:
    void SetUp() override {
        DriverProcess::SetUp();
        const std::string server =
            "CLSID\\" + tessaly::com::formatGuid(testing::CLSID_StandInValidator) + "\\InprocServer32";
        // The key's default value is the library COM loads for the class; with the threading model
        // Both it is created in the apartment of whichever thread asks for it.
        casperon::testing::SetRegistryString(HKEY_CLASSES_ROOT, server, "", MIRELTO_STANDIN_VALIDATOR);
        casperon::testing::SetRegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Both");
        sim = std::make_unique<tessaly::testing::CopierSimulator>(simFolder.path() / "sim",
                                                                  std::vector<std::string>{"first", "other"});
        sim->page("first", std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
        sim->page("other", std::string(MIRELTO_TEST_PAGES) + "/copier_latin1.xml");
        // The server reaches the simulated copiers through the same endpoint map.
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "TESSALY_TEST_HTTP_ENDPOINTS", sim->endpoints().c_str());
        // The bus gives these variables to services it starts from then on, so this has to happen
        // before a test makes the server start.
        GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                       g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
    }
    void TearDown() override {
        // The base class is torn down first, so the simulator is still there for whatever runs
        // during that step.
        DriverProcess::TearDown();
        sim.reset();
    }
    std::string Address(const std::string& name) const { return sim->copier(name).address; }
    std::string Of(const std::string& ip, std::string_view xpath) {
        // The address goes between apostrophes in the XPath and so must not contain one.
        return Text("/casperon/copierdata/copier[@ip='" + ip + "']/" + std::string(xpath));
    }

    tessaly::os::PrivateTempFolder simFolder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
};

TEST_F(DriverCore, ValidationInTheServerComparesTheDeviceAtTheAddress) {
    const std::string first = Address("first");
    const std::string other = Address("other");
    const std::string guidval =
        "guidval=\"" + tessaly::com::formatGuid(testing::CLSID_StandInValidator) + "\"";
    ASSERT_NO_FATAL_FAILURE(Install(
        testing::CopierXml(first, testing::PageText("copier_utf8.xml"), "id=\"A1234K-200\" " + guidval) +
        testing::CopierXml("192.0.2.99", testing::PageText("copier_utf8.xml"),
                           "id=\"A1234K-200\" guidval=\"{00000000-0000-0000-0000-000000000000}\"")));
    const CComPtr<IVarnoXBCopier> driver = Copier(tessaly::com::toUtf16(first));
    ASSERT_TRUE(driver);
    // The driver stays bound to the first copier in all four calls; only the address to compare
    // with changes.
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(first))), S_OK)
        << casperon::testing::ErrorText();
    EXPECT_EQ(Of(first, "validated"), "true");
    // The latin1 page serves the same serial and model under another name: the same identity.
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(other))), S_OK);
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(u"127.0.0.250")), E_FAIL) << "no page there";
    // The overlong address is refused as an argument, a different result from an address where
    // nothing answers.
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(std::string(260, '7')))), E_INVALIDARG);

    const CComPtr<IVarnoXBCopier> unknown = Copier(u"192.0.2.99");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(FAILED(unknown->ValidateCopier(CComBSTR(std::string_view(first)))))
        << "GUID_NULL: no validator";
    EXPECT_EQ(Of("192.0.2.99", "validated"), "");
    // Just two fetches may reach the simulator, one for first and one for other. The address
    // without a page, the overlong one and the copier without a validator add none.
    std::size_t pages = 0;
    for (const auto& request : sim->requests())
        pages += request.path == "/copier_xml.html";
    EXPECT_EQ(pages, 2u);
}

TEST_F(DriverCore, StatusInTheServerProbesAndLogsAFailure) {
    ASSERT_NO_FATAL_FAILURE(
        Install(testing::CopierXml("127.0.0.1", testing::PageText("copier_utf8.xml"), "id=\"A1\"") +
                testing::CopierXml("copier.lan", testing::PageText("copier_utf8.xml"), "id=\"B2\"")));
    QvrCopierStatus status = qvrCopierStatusUnknown;
    const CComPtr<IVarnoXBCopier> online = Copier(u"127.0.0.1");
    ASSERT_TRUE(online);
    EXPECT_EQ(online->get_Status(VARIANT_TRUE, -1, &status), S_OK);
    // The variable started as unknown, so online can only come from the call.
    EXPECT_EQ(status, qvrCopierStatusOnline);
    EXPECT_EQ(Of("127.0.0.1", "status"), "ONLINE");
    const CComPtr<IVarnoXBCopier> named = Copier(u"copier.lan");
    ASSERT_TRUE(named);
    // A failed probe is not a failed call: the result is S_OK, and the status changes from the
    // online left by the first copier to unknown.
    EXPECT_EQ(named->get_Status(VARIANT_TRUE, -1, &status), S_OK);
    EXPECT_EQ(status, qvrCopierStatusUnknown);
    // The log is polled because the entry may arrive after the call returns; once the name is
    // there, the code can be checked directly.
    EXPECT_TRUE(casperon::testing::Eventually([&] { return Log().find("copier.lan") != std::string::npos; }));
    EXPECT_NE(Log().find("0x82150734"), std::string::npos) << Log();
}

// A copier named by a host name fails every ping: each refresh stamps the failure, the entry is logged once.
TEST_F(DriverCore, TheServerPollsItsCopiersAndStillEnds) {
    ASSERT_NO_FATAL_FAILURE(
        Install(testing::CopierXml("copier.lan", testing::PageText("copier_utf8.xml"), "id=\"A1\"")));
    const CComPtr<IVarnoXBCopier> driver = Copier(u"copier.lan");
    ASSERT_TRUE(driver);
    // Starts as the opposite of the expected result, so an untouched variable would fail the
    // check.
    QvrCopierStatus status = qvrCopierStatusOnline;
    // The second argument is the polling interval, stored on the status element. A positive one
    // also starts the polling thread, whose handle and cancel event name appear in the copier
    // data.
    ASSERT_EQ(driver->get_Status(VARIANT_TRUE, 1, &status), S_OK) << casperon::testing::ErrorText();
    EXPECT_EQ(status, qvrCopierStatusUnknown);
    EXPECT_EQ(Of("copier.lan", "status/@statuspollinginterval"), "1");
    EXPECT_NE(Text("/casperon/copierdata/status_thread/@threadhandle"), "0");
    EXPECT_NE(Text("/casperon/copierdata/status_thread/@canceleventname").find("CancelPolling"),
              std::string::npos);
    // The stamp of the first failure, left by the call above. The test makes no further status
    // call before it changes, so the change must come from the polling thread.
    const std::string first = Text("/casperon/copierdata/copier/@current_fail_stamp");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(casperon::testing::Eventually([&] {
        return Text("/casperon/copierdata/copier/@current_fail_stamp") != first;
    })) << "refreshed by the polling thread";
    const std::string written = Log();
    std::size_t entries = 0;
    // Counts how often the copier's name occurs. At least two probes have failed by now, and a
    // single occurrence shows that a repeated failure adds nothing.
    for (std::size_t at = written.find("copier.lan"); at != std::string::npos;
         at = written.find("copier.lan", at + 1))
        ++entries;
    EXPECT_EQ(entries, 1u) << "logged once per change of status";
    // Interval 0 ends the polling. The thread stops in its own time, hence the wait until its
    // handle reads 0.
    ASSERT_EQ(driver->get_Status(VARIANT_FALSE, 0, &status), S_OK);
    EXPECT_TRUE(casperon::testing::Eventually(
        [&] { return Text("/casperon/copierdata/status_thread/@threadhandle") == "0"; }));
    // Leaves a polling thread running on purpose: the teardown that follows must still be able to
    // end the server.
    ASSERT_EQ(driver->get_Status(VARIANT_FALSE, 2, &status), S_OK) << "polling again while the server ends";
}

} // namespace
} // namespace mirelto
