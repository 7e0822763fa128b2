// A save and a delete by the driver in the server's process to a simulated copier at 127.0.0.1 over HTTPS,
// its certificate the server's one trusted certificate, with the events reaching a sink in the test.
#include <filesystem>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "copier_event_sink.h"
#include "driver_process.h"
#include "os/data_protection.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"

namespace mirelto {
namespace {

// Takes a driver from the server process through a save and then a delete, and compares three
// records of each: the requests the simulator received, the opcodes left in the document and the
// events the sink collected. SetUp puts the simulator's endpoints and certificate into the
// environment for bus-started services, so it must run before InstallProfiles brings the server
// into play. InstallProfiles installs the copier, binds the driver and advises the sink. TearDown
// lets the interface pointers go before the base fixture ends, and drops the simulator last.
class ServerSave : public testing::DriverProcess {
protected:
    void SetUp() override {
        DriverProcess::SetUp();
        sim = std::make_unique<tessaly::testing::CopierSimulator>(
            simFolder.path() / "sim", std::vector<std::string>{"loop"},
            std::map<std::string, std::string>{{"loop", "127.0.0.1"}});
        sim->page("loop", std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
        const std::filesystem::path certificate = simFolder.path() / "sim" / "loop.crt";
        // Stops here if the simulator wrote no certificate, as the server would otherwise fail
        // much later with a TLS error that hides the cause.
        ASSERT_TRUE(std::filesystem::exists(certificate));
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "TESSALY_TEST_HTTP_ENDPOINTS", sim->endpoints().c_str());
        g_variant_builder_add(&environment, "{ss}", "SSL_CERT_FILE", certificate.c_str());
        // The bus gives these variables to services it starts afterwards; a server already running
        // would not see them. g_variant_new consumes the builder, so it needs no clearing.
        GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                       g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
    }
    void TearDown() override {
        point.Release();
        held.Release();
        driver.Release();
        DriverProcess::TearDown();
        sim.reset();
    }
    void InstallProfiles(const std::vector<std::pair<std::string, std::string>>& profiles) {
        // A fatal assertion leaves just the function it stands in, so this wrapper is what stops
        // the helper when Install fails.
        ASSERT_NO_FATAL_FAILURE(Install(testing::CopierXml("127.0.0.1", testing::PageText("copier_utf8.xml"),
                                                           "id=\"A1\" user=\"admin\" password=\"" +
                                                               tessaly::os::protectSecret("s3cret") + "\"",
                                                           testing::ProfileChildren(profiles))));
        driver = Copier(u"127.0.0.1");
        ASSERT_TRUE(driver);
        CComObject<testing::CopierEventSink>::CreateInstance(&sink);
        // The new object starts with no reference; this takes the first. The raw sink pointer
        // stays for reading events and is valid while a reference is held.
        held = sink;
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
                  S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    }
    std::string Of(const std::string& profile, const std::string& what) {
        return Text("/casperon/copierdata/copier/profiles/profile[@name='" + profile + "']/" + what);
    }
    // One entry per POST in order of arrival, such as "https ADD New"; requests with other methods
    // are left out.
    std::vector<std::string> Posted() const {
        std::vector<std::string> posted;
        for (const auto& request : sim->requests())
            if (request.method == "POST")
                posted.push_back(request.scheme + " " + request.operation + " " + request.profile);
        return posted;
    }

    // Declared before sim, so the folder outlives the simulator that keeps its files in it.
    tessaly::os::PrivateTempFolder simFolder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    CComPtr<IVarnoXBCopier> driver;
    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComPtr<IDispatch> held;
    CComPtr<IConnectionPoint> point;
};

TEST_F(ServerSave, TheServersDriverSavesAndDeletesOverHttps) {
    ASSERT_NO_FATAL_FAILURE(InstallProfiles({{"Changed", "UPDATE"}, {"New", "ADD"}, {"Old", "DELETE"}}));
    LONG cookie = -1;
    ASSERT_EQ(driver->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_FALSE, &cookie), S_OK)
        << casperon::testing::ErrorText();
    EXPECT_EQ(cookie, 0);
    // The profiles were installed as UPDATE, ADD, DELETE but go out as ADD, UPDATE, DELETE: the
    // opcode sets the order, not the place in the document.
    EXPECT_EQ(Posted(),
              (std::vector<std::string>{"https ADD New", "https UPDATE Changed", "https DELETE Old"}));
    EXPECT_EQ(Of("New", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Changed", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Old", "@opcode"), "");
    // Events come from another process and may trail the call, hence the wait. In an entry the
    // event number comes first, then type:value pairs: event 7 with the string New and the longs
    // 1, 3 and the cookie 0.
    ASSERT_TRUE(casperon::testing::Eventually([&] { return sink->events.size() >= 7; }));
    EXPECT_EQ(sink->events.front(), "7 8:New 3:1 3:3 3:0");
    EXPECT_EQ(sink->events.back(), "10 3:0");

    // Emptied so that the count of five below covers the delete alone.
    sink->events.clear();
    ASSERT_EQ(driver->DeleteProfilesFromMFP(CComVariant(), nullptr, VARIANT_TRUE, &cookie), S_OK);
    // With VARIANT_TRUE the call gives a positive cookie, and the closing event 10 carries it.
    EXPECT_GT(cookie, 0);
    ASSERT_TRUE(casperon::testing::Eventually([&] { return sink->events.size() >= 5; }));
    EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    EXPECT_EQ(Of("New", "@opcode"), "ADD") << "removed from the copier, added again by the next save";
    EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
    const auto posted = Posted();
    // The simulator's list is not emptied: three requests of the save come first, so the delete's
    // two are at 3 and 4.
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[3], "https DELETE Changed");
    EXPECT_EQ(posted[4], "https DELETE New");
}

} // namespace
} // namespace mirelto
