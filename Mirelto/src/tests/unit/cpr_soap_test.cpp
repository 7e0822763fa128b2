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

// Install writes this text into the copier element's GUID attribute, and the tests look for it
// again in the resource addresses and as the source of reported errors.
constexpr char kCprSoapGuid[] = "{633C601E-E6CC-4406-A176-576066A00F43}";
// Serves both as the XML namespace of the request bodies and as the start of the SOAPAction
// header. The tests expect the add action to be joined to it with "#", but the update, delete and
// listing actions with "/".
const std::string kService = "http://www.varno-labs.example/Schemas/ProfileManagement/Ver/1.1";
const std::string kServicePath = "/MfpWebServices/profile-mgmt2.asmx";

// The defaults let a test write just {"One", "ADD"}: no id yet and the account "scanner", which
// Install defines as an FTP user. An empty account is expected to be sent as the user "anonymous".
struct Profile {
    std::string name;
    std::string opcode;
    std::string id = {};
    std::string account = "scanner";
    // The account linked to the profile of that name in the application's profiles, as the linked
    // template makes it.
    bool linked = false;
};

std::string ProfilesXml(const std::vector<Profile>& profiles) {
    std::string xml = "<profiles>";
    for (const Profile& p : profiles) {
        xml += "<profile name=\"" + xmlEscaped(p.name) + "\" id=\"" + p.id + "\" opcode=\"" + p.opcode +
               "\" profiletype=\"DESKTOP\"><properties>";
        // Only the first pair spells out its type; the element type of the list is deduced from
        // it. "initial" is stored empty on purpose: the tests expect the requests to carry the
        // first letter of the profile's name instead.
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"initial", ""},
                                          {"directory", "scan"},
                                          {"host", "192.0.2.10"},
                                          {"port", "4687"},
                                          {"transfer_service", "ftp"}})
            xml += "<property name=\"" + name + "\" type=\"STRING\"><value>" + QVR::EncodeStoredText(value) +
                   "</value></property>";
        // A linked account holds the plain word "account" and an objectref path to the
        // application's profile of the same name. The account's real value is then missing from
        // this element, and Install writes it under profiledata. %id% is stored literally.
        xml += p.linked
                   ? "<property name=\"account\" type=\"OBJECT\" access=\"LINKED\"><value "
                     "progid=\"XBSDK.VarnoXBProperty\" objectref=\"/casperon/profiledata/profile[@name='" +
                         xmlEscaped(p.name) +
                         "']/properties/property[@name='%id%']\">account</value></property>"
                   : "<property name=\"account\" type=\"STRING\"><value>" + QVR::EncodeStoredText(p.account) +
                         "</value></property>";
        xml += "</properties></profile>";
    }
    return xml + "</profiles>";
}

class CprSoap : public testing::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // Some tests write this configuration file, so it is removed before and after each test; a
        // leftover time-out or plain http setting would change the outcome of the next one.
        std::filesystem::remove(Config());
        sim = std::make_unique<tessaly::testing::CopierSimulator>(folder.path() / "sim",
                                                                  std::vector<std::string>{"soap"});
        sim->page("soap", std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
        // The pin needs the address and the fingerprint of the running simulator, so it follows
        // its construction. TearDown removes it by the address kept in ip.
        CertificatePins::instance().pin(sim->copier("soap").address, sim->copier("soap").fingerprint);
        ip = sim->copier("soap").address;
    }
    void TearDown() override {
        // The sink and the driver are released first, while the document and the simulator they
        // may still use exist. The simulator goes last, after the base fixture.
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
        // The password is stored protected, and the GUID names the class under test. The element
        // also carries the description page, without which binding fails, as a later test shows.
        const std::string copier =
            CopierXml(ip, PageText("copier_utf8.xml"),
                      "id=\"A1\" user=\"admin\" password=\"" + tessaly::os::protectSecret("s3cret") + "\"",
                      ProfilesXml(profiles), kCprSoapGuid);
        // Install runs several times in some tests. The pointer is emptied before its address is
        // passed to receive the new document, so the old reference is not overwritten.
        document.Release();
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        std::string linked;
        // The accounts of linked profiles are collected here and placed under profiledata, where
        // the objectref written by ProfilesXml points. For {"Linked", "ADD", "", "scanner", true}
        // this gives a profile "Linked" whose account is "scanner".
        for (const Profile& p : profiles)
            if (p.linked)
                linked += "<profile name=\"" + xmlEscaped(p.name) +
                          "\"><properties><property name=\"account\"><value>" +
                          QVR::EncodeStoredText(p.account) + "</value></property></properties></profile>";
        // The FTP password is first protected and then encoded as stored text, so a request that
        // carries the plain "ftp-pw" shows that the driver undid both steps.
        const std::string text =
            "<casperon><services><service serviceID=\"ftp\" name=\"ftp\"><users><user name=\"scanner\" "
            "password=\"" +
            QVR::EncodeStoredText(tessaly::os::protectSecret("ftp-pw")) +
            "\"/></users></service></services><profiledata>" + linked + "</profiledata><copierdata>" +
            copier + "</copierdata></casperon>";
        ASSERT_EQ(document->loadXML(CComBSTR(std::string_view(text)), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
        ASSERT_EQ(Bind<D>(ip, driver), S_OK);
        // The new sink starts without a reference; events takes one and keeps it alive. sink is a
        // plain pointer for looking into it and is valid only as long as events holds that object.
        CComObject<testing::CopierEventSink>::CreateInstance(&sink);
        events = sink;
        ASSERT_EQ(testing::AdviseCopierEvents(driver, events), S_OK);
    }
    // The cast is valid because Install binds a CCprSOAP or a class derived from it.
    CCprSOAP& Driver() { return *static_cast<CCprSOAP*>(driver.p); }
    // The name is placed between double quotes in the path, so it must not contain one itself.
    // what may be an attribute such as "@id" or a longer path below the profile.
    std::string Of(const std::string& profile, const std::string& what) const {
        return Text("//copier/profiles/profile[@name=\"" + profile + "\"]/" + what);
    }
    bool Has(const std::string& profile) const {
        return Node("//copier/profiles/profile[@name=\"" + profile + "\"]");
    }
    // The simulator keeps its requests across repeated calls of Install. Tests that loop therefore
    // note the size beforehand and look at the entries from that index on.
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
        // A visible text instead of an empty string makes a missing header show up in the message
        // of a failed comparison.
        return "(none)";
    }
    // The body's profile element, as the service received it.
    static std::string Inner(const Request& request, const std::string& element) {
        // The start tag is searched without its closing bracket, so an element with attributes is
        // found as well. It is also a prefix match: the first tag that begins with the name
        // counts.
        const std::size_t start = request.body.find("<" + element);
        const std::size_t end = request.body.find("</" + element + ">");
        if (start == std::string::npos || end == std::string::npos)
            return "(none)";
        // The closing tag is three characters longer than the name: for "profile" it is 7 + 3 = 10
        // characters, and the returned text ends just behind it.
        return request.body.substr(start, end + element.size() + 3 - start);
    }
    std::size_t Count(const std::string& id) const { return sink->Count(id); }
    HRESULT Run(bool save, bool async, LONG* cookie, BSTR name = nullptr) {
        const VARIANT_BOOL a = async ? VARIANT_TRUE : VARIANT_FALSE;
        // Completions are counted before the start, because the sink may already hold some from
        // earlier runs. Waiting for one more than that makes sure that it is this run that has
        // ended.
        const std::size_t completed = Count("10");
        const HRESULT hr = save ? driver->SaveProfilesToStorage(CComVariant(), name, a, cookie)
                                : driver->DeleteProfilesFromMFP(CComVariant(), name, a, cookie);
        // A synchronous run has finished when the call returns, and a call that did not return
        // S_OK started nothing to wait for. For an asynchronous run, event 10 is the signal that
        // the document can be examined.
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
    // There are no profiles, so what the following lines find was written by the binding alone.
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
    EXPECT_EQ(Driver().GetProfilePageUrl(0), "/qvr_edit.html") << "the description's UPDATE form";
    EXPECT_FALSE(Driver().GetHelpUrl());
    EXPECT_TRUE(Driver().LoadSoapMessages());
    // Both kinds of profile template are loaded through the address the driver gives. Each must
    // contain an empty id to be filled in and an account property, and no transfer_service_user.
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
    // The first copier has an empty description, the second one an unfinished tag; both must be
    // refused with the same code.
    Load(CopierXml("192.0.2.7", "", "", "", kCprSoapGuid));
    EXPECT_EQ(Bind<CCprSOAP>("192.0.2.7", driver), E_UNEXPECTED);
    Load(CopierXml("192.0.2.7", "<COPIER", "", "", kCprSoapGuid));
    EXPECT_EQ(Bind<CCprSOAP>("192.0.2.7", driver), E_UNEXPECTED);
}

// The root removed from the document, or a validation record's page that does not parse.
TEST_F(CprSoap, ADescriptionThatLostItsRootSendsNothingAndReportsNothing) {
    for (const bool removedRoot : {true, false}) {
        SCOPED_TRACE(removedRoot ? "root removed" : "unparsable page");
        // "One" is pending and "Two" has an id on the copier, so a save and a delete would each
        // have a request to send if the lost description did not stop them.
        ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "NOOP", "4"}}));
        if (removedRoot) {
            IXMLDOMDocument* description = Driver().DescriptionDocument();
            ASSERT_TRUE(description);
            CComPtr<IXMLDOMElement> root;
            ASSERT_EQ(description->get_documentElement(&root), S_OK);
            CComPtr<IXMLDOMNode> removed;
            ASSERT_EQ(description->removeChild(root, &removed), S_OK);
        } else {
            std::string broken = "<COPIER";
            // Apart from the text and its length the record is zeroed, so the driver gets a page
            // and no class id, name or model with it.
            ValidationRecord record{};
            record.text = reinterpret_cast<BYTE*>(broken.data());
            record.textLength = static_cast<unsigned long>(broken.size());
            Driver().LoadCopierDescription(&record);
        }
        for (const bool save : {true, false}) {
            for (const bool async : {false, true}) {
                SCOPED_TRACE(std::string(save ? "save" : "delete") + (async ? " async" : " sync"));
                // Clears the error object of this thread, so that a report left by an earlier call
                // cannot be taken for one from the call below.
                SetErrorInfo(0, nullptr);
                LONG cookie = -1;
                const VARIANT_BOOL a = async ? VARIANT_TRUE : VARIANT_FALSE;
                EXPECT_EQ(save ? driver->SaveProfilesToStorage(CComVariant(), nullptr, a, &cookie)
                               : driver->DeleteProfilesFromMFP(CComVariant(), nullptr, a, &cookie),
                          E_UNEXPECTED);
                EXPECT_EQ(testing::ReportedCode(), "") << "no error report";
            }
        }
        EXPECT_TRUE(Posts().empty());
        EXPECT_TRUE(sink->events.empty());
        EXPECT_EQ(Of("One", "@opcode"), "ADD");
    }
}

TEST_F(CprSoap, AnAddedProfileKeepsItsIdForItsUpdateAndDelete) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        // The first name holds a non-ASCII letter in UTF-8, which must reach the service
        // unchanged. The second profile has an empty account, the anonymous case.
        ASSERT_NO_FATAL_FAILURE(Install({{"B\xC3\xBCro", "ADD"}, {"Anon", "ADD", "", ""}}));
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(Run(true, async, &cookie), S_OK);
        auto posts = Posts();
        ASSERT_EQ(posts.size() - before, 2u);
        const Request& add = posts[before];
        EXPECT_EQ(add.scheme, "https");
        EXPECT_EQ(Header(add, "SOAPAction"), kService + "#add_profile");
        // The whole element is compared, so the order of its children is checked too. The empty
        // stored initial has become "B", taken from the name.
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

        // Sets the opcodes that an edited and a removed profile would have. The ids learnt by the
        // first save stay in place and are what the second save has to send.
        QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='B\xC3\xBCro']"), "opcode", "UPDATE");
        QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Anon']"), "opcode", "DELETE");
        // The id is read before the run, because a successful delete removes the profile element
        // and its id with it.
        const std::string anonId = Of("Anon", "@id");
        ASSERT_EQ(Run(true, async, &cookie), S_OK);
        // add refers to an element of the old vector and must not be used after this assignment.
        posts = Posts();
        ASSERT_EQ(posts.size() - before, 4u);
        EXPECT_EQ(Header(posts[before + 2], "SOAPAction"), kService + "/update_profile");
        const std::string ns = "<update_profile xmlns=\"" + kService + "\" generic=\"1.0\">";
        // In an update the id stands beside the profile element and not in it, and the children
        // come in a different order from those of an add.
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
        // The completion event must be the last one, and it carries the cookie that the call
        // returned.
        EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
        for (const Request& r : Posts())
            EXPECT_EQ(r.scheme, "https");
    }
}

TEST_F(CprSoap, ALinkedAccountIsSentAsTheApplicationsProfileHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(Install({{"Linked", "ADD", "", "scanner", true}, {"Kept", "NOOP", "3"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u) << "only the pending profile";
    // The linked profile's own element holds just the word "account", so the user name and
    // password can only come from the application's profile and the FTP user it names.
    EXPECT_NE(Inner(posts[0], "profile")
                  .find("<username>scanner</username><password encryption=\"none\">ftp-pw</password>"),
              std::string::npos)
        << posts[0].body;
    EXPECT_EQ(Of("Linked", "@opcode"), "NOOP");
    EXPECT_EQ(Of("Linked", "properties/property[@name='account']/value"), "account")
        << "the copier's profile keeps its link";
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
    // An empty id together with ADD makes the driver treat the profile as new, although the
    // service still has it from the first save.
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Twin']"), "id", "");
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Twin']"), "opcode", "ADD");
    const std::size_t before = Posts().size();
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    const auto posts = Posts();
    // One add, then one listing to find the id that the add reply left out.
    ASSERT_EQ(posts.size() - before, 2u);
    EXPECT_EQ(Header(posts[before + 1], "SOAPAction"), kService + "/get_profile");
    EXPECT_EQ(posts[before + 1].scheme, "https");
    EXPECT_EQ(Of("Twin", "@id"), first) << "the listed id under its name";
    EXPECT_EQ(Of("Twin", "@opcode"), "NOOP");
    // Two successes from the first save, Twin and Kept, and one from Twin's second add.
    EXPECT_EQ(Count("6"), 3u);

    // A listing without the name leaves the id empty, and the add is still a success.
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "operation": "add_profile",
                              "times": 1, "status": 200, "headers": [["Extend-varno-setting-status", "0"]],
                              "body": "<add_profileResponse/>"}])");
    // The name is changed last, because each step of the loop finds the profile by its old name.
    for (const auto& [attribute, value] :
         {std::pair<const char*, const char*>{"opcode", "ADD"}, {"id", ""}, {"name", "Renamed"}})
        QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Kept']"), attribute, value);
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    // The service knows this id under the name Kept, so a listing searched for "Renamed" has no
    // match.
    EXPECT_EQ(Of("Renamed", "@id"), "");
    EXPECT_EQ(Of("Renamed", "@opcode"), "NOOP");
    EXPECT_EQ(Count("9"), 0u);
}

// The script of an add answered without an id, then the reply to the service's listing.
std::string AddWithoutIdThen(const std::string& scheme, const std::string& listingReply) {
    // With an empty scheme the rules match a request whatever its scheme; otherwise both are
    // limited to the given one.
    const std::string matched = R"("path": "/MfpWebServices/profile-mgmt2.asmx")" +
                                (scheme.empty() ? "" : R"(, "scheme": ")" + scheme + "\"");
    // The text begins with a bracket and a complete first rule, so a caller can drop the bracket
    // with substr(1) and put a rule of its own in front.
    return "[{" + matched +
           R"(, "operation": "add_profile", "status": 200, "headers": [["Extend-varno-setting-status", "0"]],)"
           R"( "body": "<add_profileResponse/>"}, {)" +
           matched + R"(, "operation": "get_profile", )" + listingReply + "}]";
}

std::string Listing(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body = "<get_profileResponse>";
    // The entries keep the given order, which matters because the driver takes the first id that
    // fits. Ids and names go in unescaped, so they must be plain text.
    for (const auto& [id, name] : entries)
        body += "<profile><id>" + id + "</id><displayName>" + name + "</displayName></profile>";
    return R"("status": 200, "body": ")" + body + "</get_profileResponse>\"";
}

TEST_F(CprSoap, TheListedIdIsOneNoOtherProfileHoldsAndAFailedListingLeavesNone) {
    // A listing never answered is given up at the http time-out.
    std::ofstream(Config())
        << "<casperon><protocols><http><timeout>700</timeout></http></protocols></casperon>\n";
    // Other holds 7 on the copier; the listing names Twin under 7, 3 and 9.
    const std::string listing = Listing({{"7", "Twin"}, {"3", "Twin"}, {"9", "Twin"}});
    // ownId is the id Twin has before the save, and id the one expected after it. In the first
    // case 7 is skipped because Other holds it, and 3 comes before 9. In the second, Twin's own 3
    // does not count as taken.
    const struct {
        const char* what;
        std::string ownId;
        std::string reply;
        std::string id;
    } cases[] = {
        {"the id another profile holds is skipped", "", listing, "3"},
        {"the profile's own earlier id is taken back", "3", listing, "3"},
        {"a listing answered 500", "", R"("status": 500, "body": "")", ""},
        {"a listing whose connection drops", "", R"("drop": true)", ""},
        {"a listing that does not parse", "", R"("status": 200, "body": "<get_profileResponse><profile>")",
         ""},
        {"a listing never answered", "", R"("silent": true)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->script("soap", AddWithoutIdThen("", c.reply));
        // Each case binds a new document, so neither an id nor an error recorded by the case
        // before can carry over.
        ASSERT_NO_FATAL_FAILURE(Install({{"Twin", "ADD", c.ownId}, {"Other", "NOOP", "7"}}));
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(Run(true, false, &cookie), S_OK);
        const auto posts = Posts();
        // The listing is requested once and not repeated, even in the cases where it fails.
        ASSERT_EQ(posts.size() - before, 2u);
        EXPECT_EQ(Header(posts[before + 1], "SOAPAction"), kService + "/get_profile");
        for (std::size_t i = before; i < posts.size(); ++i)
            EXPECT_EQ(posts[i].scheme, "https") << "the add was not downgraded";
        EXPECT_EQ(Of("Twin", "@id"), c.id);
        EXPECT_EQ(Of("Other", "@id"), "7");
        EXPECT_EQ(Of("Twin", "@opcode"), "NOOP") << "the add is a success";
        EXPECT_EQ(Of("Twin", "@save_err_nb"), "");
        EXPECT_EQ(Count("6"), 1u);
        EXPECT_EQ(Count("9"), 0u);
        EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    }
}

TEST_F(CprSoap, TheListingGoesOverPlainHttpAfterAnAddThatDid) {
    std::ofstream(Config()) << "<casperon><protocols><soap><allowplainhttp>true</allowplainhttp>"
                               "</soap></protocols></casperon>\n";
    // The add and listing rules are limited to http, and the rule put in front of them drops each
    // https request. The first attempt must therefore fail before the rest of the script can
    // apply.
    const std::string script = AddWithoutIdThen("http", Listing({{"5", "One"}}));
    sim->script("soap",
                R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "scheme": "https", "times": "always",
                             "drop": true}, )" +
                    script.substr(1));
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    const auto posts = Posts();
    // The https add that is dropped, the add repeated over http, and the listing. The listing goes
    // straight to http instead of trying https again.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].scheme, "https");
    EXPECT_EQ(posts[1].scheme, "http");
    EXPECT_EQ(Header(posts[2], "SOAPAction"), kService + "/get_profile");
    EXPECT_EQ(posts[2].scheme, "http");
    EXPECT_EQ(Of("One", "@id"), "5");
}

// A sink that cancels the run at its first profile's progress event.
class CancellingSink : public testing::CopierEventSink {
public:
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argument) override {
        // The base class records the event first, so Count already includes it and is 1 at the
        // first progress event. Later ones give 2 or more and do not cancel again.
        const HRESULT hr =
            testing::CopierEventSink::Invoke(id, iid, lcid, flags, params, result, exception, argument);
        // Automation passes arguments in reverse order, so rgvarg[0] is the last of the four, the
        // cookie that Cancel takes.
        if (id == 7 && params && params->cArgs == 4 && Count("7") == 1)
            cancelled = driver->Cancel(params->rgvarg[0].lVal);
        return hr;
    }
    // A plain pointer without a reference: the driver holds its advised sinks, and a counted
    // pointer back would keep both alive.
    IVarnoXBCopier* driver = nullptr;
    // Starts as E_PENDING, so finding S_OK later shows that the event arrived and Cancel was
    // really called and succeeded.
    HRESULT cancelled = E_PENDING;
};

// Only an asynchronous run has a cookie that Cancel can end.
TEST_F(CprSoap, ARunCancelledAtItsFirstReplyAsksForNoListing) {
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "operation": "add_profile",
                                  "times": "always", "status": 200,
                                  "headers": [["Extend-varno-setting-status", "0"]],
                                  "body": "<add_profileResponse/>"}])");
    // Both adds would be answered without an id, so a run that went on would have to ask for the
    // listing.
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}}));
    CComObject<CancellingSink>* canceller = nullptr;
    CComObject<CancellingSink>::CreateInstance(&canceller);
    const CComPtr<IDispatch> cancelling = canceller;
    canceller->driver = driver;
    // This sink is advised in addition to the one from Install, which stays connected and is used
    // below to wait for the first success.
    ASSERT_EQ(testing::AdviseCopierEvents(driver, cancelling), S_OK);
    LONG cookie = -1;
    // Run is not used here, because it would wait for the completion event, and this run is
    // cancelled before its end.
    ASSERT_EQ(driver->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_TRUE, &cookie), S_OK);
    ASSERT_TRUE(sink->WaitFor("6"));
    EXPECT_EQ(canceller->cancelled, S_OK);
    // Keeps serving calls for a while, so that a listing request sent late would still be seen by
    // the loop below.
    tessaly::com::waitServingApartment(300);
    for (const Request& post : Posts())
        EXPECT_EQ(Header(post, "SOAPAction"), kService + "#add_profile");
    EXPECT_EQ(Of("One", "@id"), "");
    // The copier had accepted the add, so the profile is no longer pending even though its id
    // stayed unknown.
    EXPECT_EQ(Of("One", "@opcode"), "NOOP");
}

TEST_F(CprSoap, DeleteAllRemovesThisPcsProfilesAndMarksThemForAddingAgain) {
    // One profile for each opcode. None has an id that the service knows: 777 is made up, and the
    // other three are empty.
    ASSERT_NO_FATAL_FAILURE(
        Install({{"Kept", "NOOP"}, {"Changed", "UPDATE"}, {"Gone", "DELETE", "777"}, {"New", "ADD"}}));
    LONG cookie = -1;
    // A name that no profile has is refused for a save and for a delete alike, before anything is
    // sent.
    for (const bool save : {true, false})
        EXPECT_EQ(Run(save, false, &cookie, CComBSTR(u"Nobody")), E_INVALIDARG) << save;
    EXPECT_TRUE(Posts().empty());
    ASSERT_EQ(Run(true, false, &cookie, CComBSTR(u"New")), S_OK)
        << "a named save sends every pending profile: adds New; Changed has no id: 900, becomes ADD";
    // Changed, Gone and New send one request each; Kept is NOOP and sends none.
    EXPECT_EQ(Posts().size(), 3u);
    EXPECT_EQ(Of("Changed", "@save_err_nb"), "900");
    EXPECT_EQ(Of("Changed", "@opcode"), "ADD");
    EXPECT_EQ(Count("9"), 1u);
    EXPECT_FALSE(Has("Gone")) << "a DELETE answered 900 is done";
    ASSERT_EQ(Run(true, false, &cookie), S_OK) << "adds Changed";
    // Kept was never on this simulator. Adding it gives it an id, so that the delete-all below has
    // something to remove for it.
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Kept']"), "opcode", "ADD");
    ASSERT_EQ(Run(true, false, &cookie), S_OK) << "adds Kept";
    for (const char* name : {"Kept", "Changed", "New"})
        EXPECT_FALSE(Of(name, "@id").empty()) << name;
    // All three now have ids, but differ in opcode: Kept is NOOP, Changed is UPDATE and New is
    // ADD. The delete-all must judge by the opcode and not by whether there is an id.
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='Changed']"), "opcode", "UPDATE");
    QVR::SetNodeAttribute(Node("//copier/profiles/profile[@name='New']"), "opcode", "ADD");
    const std::size_t before = Posts().size();
    // Drops the events of the three saves, so that the counts at the end cover the delete-all
    // alone.
    sink->events.clear();
    ASSERT_EQ(Run(false, false, &cookie), S_OK);
    const auto posts = Posts();
    // Kept and Changed are deleted. New is left out although it has an id, because ADD means that
    // it still has to be sent.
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
    // The first delete-all left each profile at ADD, so a second one finds no candidate and
    // answers S_FALSE, which is a success code and not an error.
    EXPECT_EQ(Run(false, false, &cookie), S_FALSE) << "nothing left on the copier";
}

// The asynchronous sender says the copier reported the code, which for CMirelto names its help page.
TEST_F(CprSoap, AFailedUpdateRecordsItsCodeWithoutHelpReference) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        // The simulator holds no profile with this id, so the update is answered 900. The profile
        // then turns into an ADD, and the next save would create it.
        ASSERT_NO_FATAL_FAILURE(Install({{"Ghost", "UPDATE", "4242"}}));
        LONG cookie = -1;
        ASSERT_EQ(Run(true, async, &cookie), S_OK);
        EXPECT_EQ(Of("Ghost", "@save_err_nb"), "900");
        EXPECT_EQ(Of("Ghost", "@opcode"), "ADD");
        ASSERT_EQ(Count("9"), 1u);
        // An assertion and not an expectation, because the next lines read element 0.
        ASSERT_EQ(sink->errorOrigins.size(), 1u);
        EXPECT_EQ(sink->errorOrigins[0].source, kCprSoapGuid);
        EXPECT_EQ(sink->errorOrigins[0].helpFile, "") << "no help file";
    }
}

TEST_F(CprSoap, TheDescriptionGivesTheLayoutVersionAndTheDnsServers) {
    ASSERT_NO_FATAL_FAILURE(Install({}));
    // An exact comparison is fine here, as 1.5 has an exact binary representation.
    EXPECT_EQ(Driver().GetHalvernVersion(), 1.5);
    EXPECT_EQ(Text("//copier/dnsprimary"), "192.0.2.53");
    EXPECT_EQ(Text("//copier/dnssecondary"), "198.51.100.53");
}

TEST_F(CprSoap, AValidationRecordsPageBecomesTheDescription) {
    ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}}));
    std::string page = PageText("copier_utf8.xml");
    // The lengths are those of the replaced texts, 10 and 16 characters; the new address may be
    // longer. If the page lacked one of the texts, find would return npos and replace would throw,
    // so the test cannot pass unnoticed on an unchanged page.
    page.replace(page.find("192.0.2.53"), 10, "203.0.113.9");
    page.replace(page.find("halvernver=\"1.5\""), 16, "halvernver=\"2.5\"");
    CComBSTR name(u"Hall copier"), model(u"MX-3500");
    CLSID clsid = CLSID_CprSOAP;
    ValidationRecord record{};
    // The record borrows pointers to local variables, which all live until the end of the test,
    // and so beyond the call that reads them.
    record.copierClsid = &clsid;
    record.name = name;
    record.model = model;
    record.text = reinterpret_cast<BYTE*>(page.data());
    // Here the length counts the terminating null, as the validator in the support folder does
    // when it fills a record.
    record.textLength = static_cast<unsigned long>(page.size() + 1);
    Driver().LoadCopierDescription(&record);
    EXPECT_EQ(Text("//copier/dnsprimary"), "203.0.113.9");
    EXPECT_EQ(Driver().GetHalvernVersion(), 2.5);
    EXPECT_EQ(Text("//copier/properties/@name"), "Hall copier");
    EXPECT_EQ(Text("//copier/properties/property[@name='anonymous_logon']/value"), "false");
    LONG cookie = -1;
    // A save after the exchange shows that the driver still works with the new description.
    ASSERT_EQ(Run(true, false, &cookie), S_OK);
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(Of("One", "@opcode"), "NOOP");
}

// A CCprSOAP whose library loses its resources once bound.
class CprSoapWithoutTemplates : public CCprSOAP {
public:
    std::string GetModuleInstance() override {
        // The flag is read at each call, so a test can let the binding find the real module and
        // take the resources away afterwards.
        return lost ? std::string("/nonexistent/module") : CCprSOAP::GetModuleInstance();
    }
    bool lost = false;
};

// Templates that will not load: E_FAIL, with neither an error report nor an event.
TEST_F(CprSoap, TemplatesThatWillNotLoadEndTheRunBeforeAnyRequestUnreported) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        ASSERT_NO_FATAL_FAILURE(Install<CprSoapWithoutTemplates>({{"One", "ADD"}}));
        // The cast is valid because Install was given this class. The flag is set after the
        // binding, so that what fails is the loading of the messages and not the binding.
        static_cast<CprSoapWithoutTemplates&>(Driver()).lost = true;
        EXPECT_FALSE(Driver().LoadSoapMessages());
        SetErrorInfo(0, nullptr);
        LONG cookie = -1;
        EXPECT_EQ(driver->SaveProfilesToStorage(CComVariant(), nullptr, async ? VARIANT_TRUE : VARIANT_FALSE,
                                                &cookie),
                  E_FAIL);
        EXPECT_EQ(testing::ReportedCode(), "") << "no error report";
        EXPECT_TRUE(Posts().empty());
        EXPECT_EQ(Of("One", "@opcode"), "ADD");
        EXPECT_TRUE(sink->events.empty());
        // The failed start left no run behind, so no cookie can be cancelled, whatever value the
        // variable has now.
        EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "nothing runs";
    }
}

TEST_F(CprSoap, CancelOrTheDriversReleaseEndsTheRunAfterTheFirstReply) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "release");
        // The delay keeps the second reply outstanding while the test reacts to the first success,
        // so the run is still active when it is cancelled or its driver released.
        sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "times": "always",
                                  "delay": 0.3, "status": 200, "headers": [["Extend-varno-setting-status", "0"]],
                                  "body": "<add_profileResponse><id>1</id></add_profileResponse>"}])");
        ASSERT_NO_FATAL_FAILURE(Install({{"One", "ADD"}, {"Two", "ADD"}, {"Three", "ADD"}}));
        const std::size_t before = Posts().size();
        LONG cookie = -1;
        ASSERT_EQ(driver->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_TRUE, &cookie), S_OK);
        ASSERT_TRUE(sink->WaitFor("6"));
        if (cancel) {
            EXPECT_EQ(driver->Cancel(cookie), S_OK);
            // The first Cancel has already ended the run, so the same cookie is unknown by now.
            EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "nothing runs any more";
        } else {
            // Release is called on the raw pointer to see the count it returns; 0 also shows that
            // the running save holds no reference of its own. The pointer must then be cleared, or
            // the smart pointer would release the destroyed object again.
            EXPECT_EQ(driver.p->Release(), 0u) << "the last reference";
            driver.p = nullptr;
        }
        const std::size_t seen = sink->events.size();
        // Serves calls for longer than a delayed reply takes, so an event from a reply still under
        // way would arrive in this time and change the count.
        tessaly::com::waitServingApartment(1500);
        EXPECT_EQ(sink->events.size(), seen) << "no events after it";
        EXPECT_EQ(Of("One", "@opcode"), "NOOP");
        EXPECT_EQ(Of("Three", "@opcode"), "ADD") << "not reached, kept for the next save";
        // The request for Two may already have been sent when the run ends, so one or two are
        // accepted, but not a third.
        EXPECT_LE(Posts().size() - before, 2u);
    }
}

TEST_F(CprSoap, PlainHttpOnlyAsTheSettingAllows) {
    sim->script("soap",
                R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "scheme": "https", "times": "always",
                              "drop": true}])");
    // The refused case has to come first: once the file is written it stays until TearDown, and
    // the setting would then apply to both passes.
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
            // Without the setting there is the single dropped https request; with it, one more
            // over http, which the rule does not match and the simulator answers normally.
            ASSERT_EQ(posts.size() - before, allow ? 2u : 1u);
            EXPECT_EQ(posts[before].scheme, "https");
            if (allow) {
                EXPECT_EQ(posts[before + 1].scheme, "http");
                EXPECT_EQ(Of("One", "@opcode"), "NOOP");
            } else {
                EXPECT_EQ(Of("One", "@opcode"), "ADD");
                // The connection failed without a reply, so the test asks for some recorded code
                // and not for a particular one.
                EXPECT_NE(Of("One", "@save_err_nb"), "");
                EXPECT_EQ(Count("9"), 1u);
            }
        }
    }
}

TEST_F(CprSoap, AnHttpsReplyThatIsNoSuccessIsNeverTriedOverPlainHttp) {
    // Plain http is allowed here, so it is the reply itself, and not the setting, that has to
    // prevent a second attempt.
    std::ofstream(Config()) << "<casperon><protocols><soap><allowplainhttp>true</allowplainhttp>"
                               "</soap></protocols></casperon>\n";
    for (const char* status : {"500", "404"}) {
        for (const bool save : {true, false}) {
            for (const bool async : {false, true}) {
                SCOPED_TRACE(std::string(status) + (save ? " save" : " delete") +
                             (async ? " async" : " sync"));
                sim->script("soap", std::string(R"([{"path": "/MfpWebServices/profile-mgmt2.asmx",)") +
                                        R"( "scheme": "https", "times": "always", "status": )" + status +
                                        "}]");
                // A save needs a pending profile and a delete one that is on the copier, so the
                // opcode and the id depend on the kind of run.
                ASSERT_NO_FATAL_FAILURE(Install({{"One", save ? "ADD" : "NOOP", save ? "" : "12"}}));
                const std::size_t before = Posts().size();
                LONG cookie = -1;
                ASSERT_EQ(Run(save, async, &cookie), S_OK);
                const auto posts = Posts();
                ASSERT_EQ(posts.size() - before, 1u) << "the copier answered over https";
                EXPECT_EQ(posts[before].scheme, "https");
                // With no code from the service itself, the HTTP status is what gets recorded for
                // the profile.
                EXPECT_EQ(Of("One", "@save_err_nb"), status);
                EXPECT_EQ(Count("9"), 1u);
            }
        }
    }
}

TEST_F(CprSoap, AnAsynchronousRunStoppedAfterTheSecondOfFiveCompletesOnce) {
    // Each rule applies once: the first answers P1 with the id 55, and the second drops the
    // connection of P2. A third request would match no rule and be answered normally, so the count
    // below would reveal it.
    sim->script("soap", R"([{"path": "/MfpWebServices/profile-mgmt2.asmx", "times": 1, "status": 200,
                              "headers": [["Extend-varno-setting-status", "0"]],
                              "body": "<add_profileResponse><id>55</id></add_profileResponse>"},
                             {"path": "/MfpWebServices/profile-mgmt2.asmx", "times": 1, "drop": true}])");
    ASSERT_NO_FATAL_FAILURE(
        Install({{"P1", "ADD"}, {"P2", "ADD"}, {"P3", "ADD"}, {"P4", "ADD"}, {"P5", "ADD"}}));
    LONG cookie = -1;
    ASSERT_EQ(Run(true, true, &cookie), S_OK);
    // Run has already seen one completion; this extra time would let a second one arrive before
    // the events are counted.
    tessaly::com::waitServingApartment(700);
    EXPECT_EQ(Posts().size(), 2u);
    EXPECT_EQ(Of("P1", "@id"), "55");
    EXPECT_EQ(Of("P1", "@opcode"), "NOOP");
    for (const char* name : {"P2", "P3", "P4", "P5"}) {
        EXPECT_EQ(Of(name, "@opcode"), "ADD") << name;
        // P3 to P5 were not sent, but they also get an error recorded. They keep ADD, so the next
        // save tries them again.
        EXPECT_NE(Of(name, "@save_err_nb"), "") << name;
    }
    EXPECT_EQ(Count("6"), 1u);
    // One error for P2, whose connection dropped, and one for each of the three profiles after it:
    // 1 + 3 = 4.
    EXPECT_EQ(Count("9"), 4u);
    EXPECT_EQ(Count("10"), 1u);
    EXPECT_EQ(sink->events.back(), "10 3:" + std::to_string(cookie));
    EXPECT_EQ(driver->Cancel(cookie), E_INVALIDARG) << "the driver is idle again";
}

} // namespace
} // namespace mirelto
