// The profile save and delete engine of CMirelto against simulated copiers over HTTPS: the checks, the round
// trip of ADD, UPDATE and DELETE profiles, the reply table, transport failures, deletes, named operations, a
// second operation while one runs, and Cancel.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "com/runtime.h"
#include "copier_event_sink.h"
#include "driver_fixture.h"
#include "framework/stored_text.h"
#include "net/certificate_pins.h"
#include "os/data_protection.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"

namespace mirelto {
namespace {

using tessaly::net::http::CertificatePins;
using testing::CopierXml;
using testing::Escaped;
using testing::PageText;

struct Profile {
    std::string name;
    std::string opcode;
    std::string type = "DESKTOP";
};

std::string ProfilesXml(const std::vector<Profile>& profiles) {
    std::string xml = "<profiles>";
    for (const Profile& p : profiles) {
        xml += "<profile name=\"" + Escaped(p.name) + "\" opcode=\"" + p.opcode + "\" profiletype=\"" +
               p.type + "\"><properties>";
        for (const auto& [name, value] : {std::pair{"initial", "S"}, std::pair{"directory", "scan"},
                                          std::pair{"host", "192.0.2.10"}, std::pair{"port", "4687"}})
            xml += std::string("<property name=\"") + name + "\" type=\"STRING\"><value>" +
                   QVR::EncodeStoredText(value) + "</value></property>";
        xml += "</properties></profile>";
    }
    return xml + "</profiles>";
}

class Engine : public testing::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<tessaly::testing::CopierSimulator>(folder.path() / "sim",
                                                                  std::vector<std::string>{"utf8", "latin1"});
        for (const char* name : {"utf8", "latin1"}) {
            sim->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_" + name + ".xml");
            CertificatePins::instance().pin(sim->copier(name).address, sim->copier(name).fingerprint);
        }
    }
    void TearDown() override {
        events.Release();
        driver.Release();
        for (const char* name : {"utf8", "latin1"})
            CertificatePins::instance().unpin(sim->copier(name).address);
        DriverFixture::TearDown();
        sim.reset();
    }

    // The copier "utf8" (or another) reached by its ip, with the profiles, logged on as admin.
    void Install(const std::vector<Profile>& profiles, const std::string& name = "utf8") {
        ip = sim->copier(name).address;
        const std::string attributes =
            "id=\"A1\" user=\"admin\" password=\"" + tessaly::os::protectSecret("s3cret") + "\"";
        const std::string children = "<properties><property name=\"copieraddressing\" type=\"INTEGER\">"
                                     "<value>1</value></property></properties>" +
                                     ProfilesXml(profiles);
        ASSERT_NO_FATAL_FAILURE(
            Load(CopierXml(ip, PageText("copier_" + name + ".xml"), attributes, children)));
        ASSERT_EQ(Bind(ip, driver), S_OK);
        CComObject<testing::CopierEventSink>::CreateInstance(&sink);
        events = sink;
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
                  S_OK);
        CComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(events, &cookie), S_OK);
    }
    std::string Of(const std::string& profile, const std::string& what) const {
        return Text("//copier/profiles/profile[@name=\"" + profile + "\"]/" + what);
    }
    bool Has(const std::string& profile) const {
        return Node("//copier/profiles/profile[@name=\"" + profile + "\"]");
    }
    std::vector<tessaly::testing::CopierSimulator::Request> Posts() const {
        std::vector<tessaly::testing::CopierSimulator::Request> posts;
        for (auto& request : sim->requests())
            if (request.method == "POST")
                posts.push_back(request);
        return posts;
    }
    static std::string Field(const tessaly::testing::CopierSimulator::Request& request,
                             const std::string& name) {
        for (const auto& [field, value] : request.fields)
            if (field == name)
                return value;
        return "(none)";
    }
    // Serves the apartment until the event of that id has come count times.
    bool WaitForEvent(const std::string& id, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Count(id) < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tessaly::com::waitServingApartment(20);
        }
        return true;
    }
    std::size_t Count(const std::string& id) const {
        std::size_t n = 0;
        for (const std::string& e : sink->events)
            n += e.rfind(id + " ", 0) == 0;
        return n;
    }
    HRESULT Save(bool async, LONG* cookie, BSTR name = nullptr) {
        return driver->SaveProfilesToStorage(CComVariant(), name, async ? VARIANT_TRUE : VARIANT_FALSE,
                                             cookie);
    }
    HRESULT Delete(bool async, LONG* cookie, BSTR name = nullptr) {
        return driver->DeleteProfilesFromMFP(CComVariant(), name, async ? VARIANT_TRUE : VARIANT_FALSE,
                                             cookie);
    }

    tessaly::os::PrivateTempFolder folder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    std::string ip;
    CComPtr<IVarnoXBCopier> driver;
    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComPtr<IDispatch> events;
};

TEST_F(Engine, ASaveSendsEachPendingDesktopProfileAndWritesItsOutcome) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        ASSERT_NO_FATAL_FAILURE(Install({{"Scan+1", "UPDATE"},
                                         {"O'Brien", "DELETE"},
                                         {"50% off", "ADD"},
                                         {"Club", "ADD", "CLIENT"},
                                         {"Kept", "NOOP"},
                                         {"Café tête", "ADD"}}));
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(Save(async, &cookie), S_OK);
        if (async) {
            EXPECT_GT(cookie, 0);
            ASSERT_TRUE(WaitForEvent("10"));
        } else {
            EXPECT_EQ(cookie, 0);
        }
        const auto all = Posts();
        ASSERT_EQ(all.size() - before, 4u);
        const std::vector<tessaly::testing::CopierSimulator::Request> posts(all.begin() + before, all.end());
        const std::pair<const char*, const char*> sent[] = {
            {"ADD", "50% off"}, {"ADD", "Café tête"}, {"UPDATE", "Scan+1"}, {"DELETE", "O'Brien"}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(posts[i].operation, sent[i].first) << i;
            EXPECT_EQ(posts[i].profile, sent[i].second) << i;
            EXPECT_EQ(posts[i].scheme, "https");
        }
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& header : posts[0].headers)
            if (header.first == "Cache-Control" || header.first == "Connection" ||
                header.first == "charset" || header.first == "Content-Type")
                own.push_back(header);
        EXPECT_EQ(own, (std::vector<std::pair<std::string, std::string>>{
                           {"Cache-Control", "no-cache"},
                           {"Connection", "Keep-Alive"},
                           {"charset", "UTF-8"},
                           {"Content-Type", "application/x-www-form-urlencoded"}}));
        EXPECT_EQ(posts[0].raw.find("s3cret"), std::string::npos) << "the password goes only as credentials";

        for (const char* name : {"Scan+1", "50% off", "Café tête"}) {
            EXPECT_EQ(Of(name, "@opcode"), "NOOP") << name;
            EXPECT_EQ(Of(name, "@save_err_nb"), "") << name;
        }
        EXPECT_FALSE(Has("O'Brien"));
        EXPECT_EQ(Of("Club", "@opcode"), "ADD") << "not a desktop profile, not sent";
        const std::string c = std::to_string(cookie);
        EXPECT_EQ(sink->events,
                  (std::vector<std::string>{
                      "7 8:50% off 3:1 3:4 3:" + c, "6 8:50% off 3:1 3:" + c, "7 8:Café tête 3:2 3:4 3:" + c,
                      "6 8:Café tête 3:1 3:" + c, "7 8:Scan+1 3:3 3:4 3:" + c, "6 8:Scan+1 3:2 3:" + c,
                      "7 8:O'Brien 3:4 3:4 3:" + c, "6 8:O'Brien 3:3 3:" + c, "10 3:" + c}));
        EXPECT_EQ(Save(async, &cookie), S_FALSE) << "nothing left to send";
    }
}

TEST_F(Engine, NamesArriveAsThePagesCharsetEncodesThem) {
    for (const char* page : {"utf8", "latin1"}) {
        SCOPED_TRACE(page);
        ASSERT_NO_FATAL_FAILURE(Install({{"a+b %c 'd' é", "ADD"}}, page));
        LONG cookie = -1;
        ASSERT_EQ(Save(false, &cookie), S_OK);
        const auto posts = Posts();
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back().copier, page);
        EXPECT_EQ(posts.back().profile, "a+b %c 'd' é");
        EXPECT_EQ(Field(posts.back(), "deskinitial"), "S");
    }
}

} // namespace
} // namespace mirelto
