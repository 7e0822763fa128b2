// CCprSOAP bound to simulated copiers and saving and deleting through their SOAP profile service: the
// binding, the requests as the service saw them, the id learnt from an add reply, delete-all, 900, plain
// http.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "com/runtime.h"
#include "copier_event_sink.h"
#include "driver_fixture.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "net/certificate_pins.h"
#include "os/data_protection.h"
#include "os/folders.h"
#include "os/resource_url.h"
#include "soap_driver/cpr_soap.h"
#include "testsupport/copier_sim.h"

namespace mirelto {
namespace {

using tessaly::net::http::CertificatePins;
using tessaly::testing::xmlEscaped;
using testing::CopierXml;
using testing::PageText;
using Request = tessaly::testing::CopierSimulator::Request;

constexpr char kCprSoapGuid[] = "{633C601E-E6CC-4406-A176-576066A00F43}";
const std::string kService = "http://www.varno-labs.example/Schemas/ProfileManagement/Ver/1.1";
const std::string kServicePath = "/MfpWebServices/profile-mgmt2.asmx";

struct Profile {
    std::string name;
    std::string opcode;
    std::string id = {};
    std::string account = "scanner";
};

std::string ProfilesXml(const std::vector<Profile>& profiles) {
    std::string xml = "<profiles>";
    for (const Profile& p : profiles) {
        xml += "<profile name=\"" + xmlEscaped(p.name) + "\" id=\"" + p.id + "\" opcode=\"" + p.opcode +
               "\" profiletype=\"DESKTOP\"><properties>";
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"initial", ""},
                                          {"directory", "scan"},
                                          {"host", "192.0.2.10"},
                                          {"port", "4687"},
                                          {"transfer_service", "ftp"},
                                          {"account", p.account}})
            xml += "<property name=\"" + name + "\" type=\"STRING\"><value>" + QVR::EncodeStoredText(value) +
                   "</value></property>";
        xml += "</properties></profile>";
    }
    return xml + "</profiles>";
}

class CprSoap : public testing::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        std::filesystem::remove(Config());
        sim = std::make_unique<tessaly::testing::CopierSimulator>(folder.path() / "sim",
                                                                  std::vector<std::string>{"soap"});
        sim->page("soap", std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
        CertificatePins::instance().pin(sim->copier("soap").address, sim->copier("soap").fingerprint);
        ip = sim->copier("soap").address;
    }
    void TearDown() override {
        events.Release();
        driver.Release();
        CertificatePins::instance().unpin(ip);
        std::filesystem::remove(Config());
        DriverFixture::TearDown();
        sim.reset();
    }
    static std::filesystem::path Config() { return tessaly::os::installationFolder() / "casperon.config"; }

    // The copier with the profiles and the FTP account "scanner", bound to a CCprSOAP, a sink advised.
    template <class D = CCprSOAP>
    void Install(const std::vector<Profile>& profiles) {
        const std::string copier =
            CopierXml(ip, PageText("copier_utf8.xml"),
                      "id=\"A1\" user=\"admin\" password=\"" + tessaly::os::protectSecret("s3cret") + "\"",
                      ProfilesXml(profiles), kCprSoapGuid);
        document.Release();
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        const std::string text =
            "<casperon><services><service serviceID=\"ftp\" name=\"ftp\"><users><user name=\"scanner\" "
            "password=\"" +
            QVR::EncodeStoredText(tessaly::os::protectSecret("ftp-pw")) +
            "\"/></users></service></services><copierdata>" + copier + "</copierdata></casperon>";
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view(text)), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
        ASSERT_EQ(Bind<D>(ip, driver), S_OK);
        CComObject<testing::CopierEventSink>::CreateInstance(&sink);
        events = sink;
        ASSERT_EQ(testing::AdviseCopierEvents(driver, events), S_OK);
    }
    CCprSOAP& Driver() { return *static_cast<CCprSOAP*>(driver.p); }
    std::string Of(const std::string& profile, const std::string& what) const {
        return Text("//copier/profiles/profile[@name=\"" + profile + "\"]/" + what);
    }
    bool Has(const std::string& profile) const {
        return Node("//copier/profiles/profile[@name=\"" + profile + "\"]");
    }
    std::vector<Request> Posts() const {
        std::vector<Request> posts;
        for (auto& request : sim->requests())
            if (request.method == "POST" && request.path == kServicePath)
                posts.push_back(request);
        return posts;
    }
    static std::string Header(const Request& request, const std::string& name) {
        for (const auto& [key, value] : request.headers)
            if (key == name)
                return value;
        return "(none)";
    }
    // The body's profile element, as the service received it.
    static std::string Inner(const Request& request, const std::string& element) {
        const std::size_t start = request.body.find("<" + element);
        const std::size_t end = request.body.find("</" + element + ">");
        if (start == std::string::npos || end == std::string::npos)
            return "(none)";
        return request.body.substr(start, end + element.size() + 3 - start);
    }
    std::size_t Count(const std::string& id) const { return sink->Count(id); }
    HRESULT Run(bool save, bool async, LONG* cookie, BSTR name = nullptr) {
        const VARIANT_BOOL a = async ? VARIANT_TRUE : VARIANT_FALSE;
        const std::size_t completed = Count("10");
        const HRESULT hr = save ? driver->SaveProfilesToStorage(CComVariant(), name, a, cookie)
                                : driver->DeleteProfilesFromMFP(CComVariant(), name, a, cookie);
        if (hr == S_OK && async) {
            EXPECT_TRUE(sink->WaitFor("10", completed + 1));
        }
        return hr;
    }

    tessaly::os::PrivateTempFolder folder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    std::string ip;
    CComPtr<IVarnoXBCopier> driver;
    CComObject<testing::CopierEventSink>* sink = nullptr;
    CComPtr<IDispatch> events;
};

TEST_F(CprSoap, BindingWritesAnonymousLogonAndNoHelpPage) {
    ASSERT_NO_FATAL_FAILURE(Install({}));
    EXPECT_EQ(Text("//copier/properties/property[@name='anonymous_logon']/value"), "false");
    EXPECT_FALSE(Node("//copier/properties/property[@name='non-anonymous_logon']"));
    EXPECT_FALSE(Node("//copier/@helppage"));
    CComPtr<IPersist> persist;
    ASSERT_EQ(driver->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CprSOAP);
    EXPECT_EQ(persist->GetClassID(nullptr), E_INVALIDARG);
    EXPECT_EQ(Driver().GetProfilePageUrl(1), "/copier_xml.html");
    EXPECT_FALSE(Driver().GetHelpUrl());
    EXPECT_TRUE(Driver().LoadSoapMessages());
    for (const char16_t* kind : {u"-EMBED", u"-LINK"}) {
        CComBSTR url;
        ASSERT_EQ(Driver().GetResourceUrl(CComBSTR(kind), CComBSTR(u"xml"), &url), S_OK);
        EXPECT_NE(url.utf8().find(kCprSoapGuid), std::string::npos);
        const std::string text = tessaly::os::loadResourceUrl(url.utf8());
        EXPECT_NE(text.find("\" id=\"\" profiletype=\"DESKTOP\""), std::string::npos) << url.utf8();
        EXPECT_NE(text.find("<property name=\"account\""), std::string::npos) << url.utf8();
        EXPECT_EQ(text.find("transfer_service_user"), std::string::npos) << url.utf8();
    }
}

TEST_F(CprSoap, ACopierWithoutItsDescriptionIsNotBound) {
    Load(CopierXml("192.0.2.7", "", "", "", kCprSoapGuid));
    EXPECT_EQ(Bind<CCprSOAP>("192.0.2.7", driver), E_UNEXPECTED);
    Load(CopierXml("192.0.2.7", "<COPIER", "", "", kCprSoapGuid));
    EXPECT_EQ(Bind<CCprSOAP>("192.0.2.7", driver), E_UNEXPECTED);
}

TEST_F(CprSoap, AnAddedProfileKeepsItsIdForItsUpdateAndDelete) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        ASSERT_NO_FATAL_FAILURE(Install({{"B\xC3\xBCro", "ADD"}, {"Anon", "ADD", "", ""}}));
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(Run(true, async, &cookie), S_OK);
        auto posts = Posts();
        ASSERT_EQ(posts.size() - before, 2u);
        const Request& add = posts[before];
        EXPECT_EQ(add.scheme, "https");
        EXPECT_EQ(Header(add, "SOAPAction"), kService + "#add_profile");
        EXPECT_EQ(Inner(add, "profile"),
                  "<profile><profileType>desktop</profileType><fullName>B\xC3\xBCro</fullName>"
                  "<displayName>B\xC3\xBCro</displayName><initial>B</initial><customDir>none</customDir>"
                  "<frequentlyUsed>true</frequentlyUsed><format>tiff</format><compression>G3</compression>"
                  "<host>192.0.2.10</host><directory>scan</directory><port>4687</port>"
                  "<username>scanner</username><password encryption=\"none\">ftp-pw</password></profile>");
        EXPECT_NE(Inner(posts[before + 1], "profile").find("<username>anonymous</username>"),
                  std::string::npos);
        const std::string id = Of("B\xC3\xBCro", "@id");
        EXPECT_FALSE(id.empty()) << "the id of the add reply";
        EXPECT_NE(id, Of("Anon", "@id"));
        EXPECT_EQ(Of("B\xC3\xBCro", "@opcode"), "NOOP");

        QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='B\xC3\xBCro']"), "opcode", "UPDATE");
        QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Anon']"), "opcode", "DELETE");
        const std::string anonId = Of("Anon", "@id");
        ASSERT_EQ(Run(true, async, &cookie), S_OK);
        posts = Posts();
        ASSERT_EQ(posts.size() - before, 4u);
        EXPECT_EQ(Header(posts[before + 2], "SOAPAction"), kService + "/update_profile");
        const std::string ns = "<update_profile xmlns=\"" + kService + "\" generic=\"1.0\">";
        EXPECT_EQ(
            Inner(posts[before + 2], "update_profile"),
            ns + "<id>" + id +
                "</id><profile><initial>B</initial><host>192.0.2.10</host><directory>scan</directory>"
                "<port>4687</port><username>scanner</username><password encryption=\"none\">ftp-pw"
                "</password><displayName>B\xC3\xBCro</displayName><customDir>none</customDir>"
                "<frequentlyUsed>true</frequentlyUsed><format>tiff</format><compression>G3</compression>"
                "</profile></update_profile>");
        EXPECT_EQ(Header(posts[before + 3], "SOAPAction"), kService + "/delete_profile");
        EXPECT_EQ(Inner(posts[before + 3], "delete_profile"), "<delete_profile xmlns=\"" + kService +
                                                                  "\" generic=\"1.0\"><id>" + anonId +
                                                                  "</id></delete_profile>");
        EXPECT_EQ(posts[before + 3].answer, "200");
        EXPECT_FALSE(Has("Anon"));
        EXPECT_EQ(Of("B\xC3\xBCro", "@opcode"), "NOOP");
        EXPECT_EQ(Count("9"), 0u);
        EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
        for (const Request& r : Posts())
            EXPECT_EQ(r.scheme, "https");
    }
}

TEST_F(CprSoap, AnAddReplyWithoutIdIsAnsweredByTheServicesListing) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Twin", "ADD"}, {"Kept", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    const std::string first = Of("Twin", "@id");
    ASSERT_FALSE(first.empty());
    // The copier now holds Twin under its first id; its second add is answered without one.
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "operation": "add_profile",
                              "times": 1, "status": 200, "headers": [["Extend-varno-setting-status", "0"]],
                              "body": "<add_profileResponse/>"}])");
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Twin']"), "id", "");
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Twin']"), "opcode", "ADD");
    const std::size_t before = Posts().size();
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size() - before, 2u);
    EXPECT_EQ(Header(posts[before + 1], "SOAPAction"), kService + "/get_profile");
    EXPECT_EQ(posts[before + 1].scheme, "https");
    EXPECT_EQ(Of("Twin", "@id"), first) << "the listed id under its name";
    EXPECT_EQ(Of("Twin", "@opcode"), "NOOP");
    EXPECT_EQ(Count("6"), 3u);

    // A listing without the name leaves the id empty, and the add is still a success.
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "operation": "add_profile",
                              "times": 1, "status": 200, "headers": [["Extend-varno-setting-status", "0"]],
                              "body": "<add_profileResponse/>"}])");
    for (const auto& [attribute, value] :
         {std::pair<const char*, const char*>{"opcode", "ADD"}, {"id", ""}, {"name", "Renamed"}})
        QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Kept']"), attribute, value);
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    EXPECT_EQ(Of("Renamed", "@id"), "");
    EXPECT_EQ(Of("Renamed", "@opcode"), "NOOP");
    EXPECT_EQ(Count("9"), 0u);
}

TEST_F(CprSoap, DeleteAllRemovesThisPcsProfilesAndMarksThemForAddingAgain) {
    ASSERT_NO_FATAL_FAILURE(
        Install({{"Kept", "NOOP"}, {"Changed", "UPDATE"}, {"Gone", "DELETE", "777"}, {"New", "ADD"}}));
    LONG cookie = -1;
    for (const bool save : {true, false})
        EXPECT_EQ(Run(save, false, &cookie, CComBSTR(u"Nobody")), E_INVALIDARG) << save;
    EXPECT_TRUE(Posts().empty());
    ASSERT_EQ(Run(true, false, &cookie, CComBSTR(u"New")), S_OK)
        << "a named save sends every pending profile: adds New; Changed has no id: 900, becomes ADD";
    EXPECT_EQ(Posts().size(), 3u);
    EXPECT_EQ(Of("Changed", "@save_err_nb"), "900");
    EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
    EXPECT_EQ(Count("9"), 1u);
    EXPECT_FALSE(Has("Gone")) << "a DELETE answered 900 is done";
    ASSERT_EQ(Run(true, false, &cookie), S_OK) << "adds Changed";
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Kept']"), "opcode", "ADD");
    ASSERT_EQ(Run(true, false, &cookie), S_OK) << "adds Kept";
    for (const char* name : {"Kept", "Changed", "New"})
        EXPECT_FALSE(Of(name, "@id").empty()) << name;
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Changed']"), "opcode", "UPDATE");
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='New']"), "opcode", "ADD");
    const std::size_t before = Posts().size();
    sink->events.clear();
    ASSERT_EQ(Run(false, false, &cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size() - before, 2u) << "the ADD profile is not on the copier";
    for (std::size_t i = before; i < posts.size(); ++i) {
        EXPECT_EQ(Header(posts[i], "SOAPAction"), kService + "/delete_profile");
        EXPECT_EQ(posts[i].answer, "200");
    }
    for (const char* name : {"Kept", "Changed", "New"}) {
        EXPECT_EQ(Of(name, "@opcode"), "ADD") << name;
        EXPECT_EQ(Of(name, "@save_err_nb"), "") << name;
    }
    EXPECT_EQ(Count("6"), 2u);
    EXPECT_EQ(Count("9"), 0u);
    EXPECT_EQ(Run(false, false, &cookie), S_FALSE) << "nothing left on the copier";
}

TEST_F(CprSoap, AFailedUpdateRecordsItsCodeWithoutHelpReference) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Ghost", "UPDATE", "4242"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    EXPECT_EQ(Of("Ghost", "@save_err_nb"), "900");
    EXPECT_EQ(Of("Ghost", "@opcode"), "ADD");
    ASSERT_EQ(Count("9"), 1u);
    ASSERT_EQ(sink->errorOrigins.size(), 1u);
    EXPECT_EQ(sink->errorOrigins[0].source, kCprSoapGuid);
    EXPECT_EQ(sink->errorOrigins[0].helpFile, "") << "no help file";
}

TEST_F(CprSoap, TheDescriptionGivesTheLayoutVersionAndTheDnsServers) {
    ASSERT_NO_FATAL_FAILURE(Install({}));
    EXPECT_EQ(Driver().GetHalvernVersion(), 1.5);
    EXPECT_EQ(Text("//copier/dnsprimary"), "192.0.2.53");
    EXPECT_EQ(Text("//copier/dnssecondary"), "198.51.100.53");
}

// A CCprSOAP whose library loses its resources once bound.
class CprSoapWithoutTemplates : public CCprSOAP {
public:
    std::string GetModuleInstance() override {
        return lost ? std::string("/nonexistent/module") : CCprSOAP::GetModuleInstance();
    }
    bool lost = false;
};

TEST_F(CprSoap, TemplatesThatWillNotLoadFailTheRunBeforeAnyRequest) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        ASSERT_NO_FATAL_FAILURE(Install<CprSoapWithoutTemplates>({{"One", "ADD"}}));
        static_cast<CprSoapWithoutTemplates&>(Driver()).lost = true;
        EXPECT_FALSE(Driver().LoadSoapMessages());
        LONG cookie = -1;
        EXPECT_EQ(driver->SaveProfilesToStorage(CComVariant(), nullptr, async ? VARIANT_TRUE : VARIANT_FALSE,
                                                &cookie),
                  E_FAIL);
        EXPECT_TRUE(Posts().empty());
        EXPECT_EQ(Of("One", "@opcode"), "ADD");
        EXPECT_EQ(Count("10"), 1u);
        EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "nothing runs";
    }
}

TEST_F(CprSoap, CancelEndsTheRunAfterTheFirstReply) {
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "times": "always", "delay": 0.3,
                              "status": 200, "headers": [["Extend-varno-setting-status", "0"]],
                              "body": "<add_profileResponse><id>1</id></add_profileResponse>"}])");
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}, {"Three", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(driver->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_TRUE, &cookie), S_OK);
    ASSERT_TRUE(sink->WaitFor("6"));
    EXPECT_EQ(driver->Cancel(cookie), S_OK);
    const std::size_t seen = sink->events.size();
    EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "nothing runs any more";
    tessaly::com::waitServingApartment(1500);
    EXPECT_EQ(sink->events.size(), seen) << "no events after Cancel";
    EXPECT_EQ(Of("One", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Three", "@opcode"), "ADD") << "not reached, kept for the next save";
    EXPECT_LE(Posts().size(), 2u);
}

TEST_F(CprSoap, PlainHttpOnlyAsTheSettingAllows) {
    sim->script("soap",
                R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "scheme": "https", "times": "always",
                              "drop": true}])");
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        if (allow)
            std::ofstream(Config()) << "<casperon><protocols><soap><allowplainhttp>true</allowplainhttp>"
                                       "</soap></protocols></casperon>\n";
        for (const bool async : {false, true}) {
            SCOPED_TRACE(async ? "async" : "sync");
            ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}}));
            LONG cookie = -1;
            const std::size_t before = Posts().size();
            ASSERT_EQ(Run(true, async, &cookie), S_OK);
            const auto posts = Posts();
            ASSERT_EQ(posts.size() - before, allow ? 2u : 1u);
            EXPECT_EQ(posts[before].scheme, "https");
            if (allow) {
                EXPECT_EQ(posts[before + 1].scheme, "http");
                EXPECT_EQ(Of("One", "@opcode"), "NOOP");
            } else {
                EXPECT_EQ(Of("One", "@opcode"), "ADD");
                EXPECT_NE(Of("One", "@save_err_nb"), "");
                EXPECT_EQ(Count("9"), 1u);
            }
        }
    }
}

TEST_F(CprSoap, AnAsynchronousRunStoppedAfterTheSecondOfFiveCompletesOnce) {
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "times": 1, "status": 200,
                              "headers": [["Extend-varno-setting-status", "0"]],
                              "body": "<add_profileResponse><id>55</id></add_profileResponse>"},
                             {"path": "/MfpWebServices/profile-mgmt2.asmx", "times": 1, "drop": true}])");
    ASSERT_NO_FATAL_FAILURE(
        Install({{"P1", "ADD"}, {"P2", "ADD"}, {"P3", "ADD"}, {"P4", "ADD"}, {"P5", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, true, &cookie), S_OK);
    tessaly::com::waitServingApartment(700);
    EXPECT_EQ(Posts().size(), 2u);
    EXPECT_EQ(Of("P1", "@id"), "55");
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
    for (const char* name : {"P2", "P3", "P4", "P5"}) {
        EXPECT_EQ(Of(name, "@opcode"), "ADD") << name;
        EXPECT_NE(Of(name, "@save_err_nb"), "") << name;
    }
    EXPECT_EQ(Count("6"), 1u);
    EXPECT_EQ(Count("9"), 4u);
    EXPECT_EQ(Count("10"), 1u);
    EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "the driver is idle again";
}

} // namespace
} // namespace mirelto
