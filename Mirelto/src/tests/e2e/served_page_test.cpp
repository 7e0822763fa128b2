// CMirelto bound to the description pages that simulated copiers serve over HTTPS: each page fetched with the
// copier's certificate pinned, parsed in the encoding it declares and stored as the copier's configxml, as
// the XML validator keeps it; then what binding reads from it in the server, and the help pages the copiers
// serve.
#include <fstream>

#include <gtest/gtest.h>

#include "driver_process.h"
#include "net/certificate_pins.h"
#include "net/http_request.h"
#include "net/http_session.h"
#include "os/folders.h"
#include "testsupport/copier_sim.h"

namespace mirelto {
namespace {

using tessaly::net::http::CertificatePins;

// Status 0 stands for no response at all, which no real HTTP status can be confused with.
struct Served {
    int status = 0;
    std::string body;
};

// One GET over the HTTP client, through the test endpoint map.
Served Get(const std::string& host, const std::string& path, bool secure) {
    tessaly::net::http::Session session;
    const auto connection = session.connect(host, secure ? 443 : 80);
    const auto request = connection->openRequest("GET", path, secure);
    Served served;
    if (request->send() != 0 || request->receiveResponse() != 0)
        return served;
    served.status = request->statusCode();
    // An empty chunk marks the end of the body. A read error also ends the loop and keeps what has
    // arrived, with the status already set.
    for (;;) {
        std::string chunk;
        if (request->readData(65536, &chunk) != 0 || chunk.empty())
            break;
        served.body += chunk;
    }
    return served;
}

// Three copiers serve pages in different encodings. The test process fetches and parses them
// itself, installs the result as copier data and then lets the server's driver bind to it.
class ServedPages : public testing::DriverProcess {
protected:
    void SetUp() override {
        DriverProcess::SetUp();
        sim = std::make_unique<tessaly::testing::CopierSimulator>(
            folder.path() / "sim", std::vector<std::string>{"utf8", "latin1", "sjis"});
        for (const auto& [name, page] :
             {std::pair{"utf8", "copier_utf8.xml"}, std::pair{"latin1", "copier_latin1.xml"},
              std::pair{"sjis", "copier_sjis.xml"}})
            sim->page(name, std::string(MIRELTO_TEST_PAGES) + "/" + page);
    }
    void TearDown() override {
        // The pins belong to the one instance the whole process shares, so they are removed here;
        // a pin left behind would let the unpinned request at the start of the test succeed.
        for (const char* name : {"utf8", "latin1", "sjis"})
            CertificatePins::instance().unpin(name);
        DriverProcess::TearDown();
        sim.reset();
    }
    // The page the copier serves over HTTPS, parsed as the XML validator parses it and saved back to text.
    std::string FetchedPage(const std::string& name) {
        const Served served = Get(name, "/copier_xml.html", true);
        EXPECT_EQ(served.status, 200) << name;
        const auto file = folder.path() / (name + ".xml");
        // The bytes are written unchanged and loaded from the file, so the parser works out the
        // encoding from the page's own declaration. The stream is a temporary that closes at the
        // end of this statement, before the load.
        std::ofstream(file, std::ios::binary) << served.body;
        CComPtr<IXMLDOMDocument> page;
        EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&page)),
                  S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(page->load(CComVariant(CComBSTR(std::string_view(file.string()))), &loaded), S_OK);
        EXPECT_EQ(loaded, VARIANT_TRUE) << name;
        CComBSTR xml;
        page->get_xml(&xml);
        // The DOM hands out UTF-16, so the result is UTF-8 whatever encoding the page was served
        // in.
        return xml.utf8();
    }
    std::string Of(const std::string& name, std::string_view xpath) {
        return Text("/casperon/copierdata/copier[@ip='" + sim->copier(name).address + "']/" +
                    std::string(xpath));
    }

    tessaly::os::PrivateTempFolder folder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
};

TEST_F(ServedPages, ThePagesServedInTheirCharsetsBindTheDriver) {
    // This must run before the pins are set: the refused certificate ends the request without a
    // response, which shows that the later fetches succeed because of the pins.
    EXPECT_EQ(Get("sjis", "/copier_xml.html", true).status, 0) << "a self-signed certificate, not pinned";
    for (const char* name : {"utf8", "latin1", "sjis"})
        CertificatePins::instance().pin(name, sim->copier(name).fingerprint);
    const Served raw = Get("sjis", "/copier_xml.html", true);
    // The UTF-8 bytes of the text must be missing from the raw page; the same characters turn up
    // in configxml below, so the parser did the conversion.
    EXPECT_EQ(raw.body.find("二階"), std::string::npos) << "the page's own bytes, not UTF-8";

    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    // The server takes its locale from the bus environment, so this comes before it is started.
    // With the Japanese locale, binding is expected to choose the Japanese help page in each row.
    g_variant_builder_add(&environment, "{ss}", "LC_ALL", "ja_JP.UTF-8");
    GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                   g_variant_new("(a{ss})", &environment), nullptr);
    ASSERT_NE(updated, nullptr);
    g_variant_unref(updated);

    std::string elements;
    for (const char* name : {"utf8", "latin1", "sjis"})
        elements += testing::CopierXml(sim->copier(name).address, FetchedPage(name),
                                       "id=\"" + std::string(name) + "\"");
    ASSERT_NO_FATAL_FAILURE(Install(elements));
    // The latin1 copier names its Japanese help page differently from the other two, so the name
    // has to come from the page and cannot be a fixed one.
    const struct {
        const char* name;
        const char* helppage;
        const char* location;
    } rows[] = {{"utf8", "help_jp.html", "Étage 2, côté est"},
                {"latin1", "help_japanese.html", "Étage 2, côté est"},
                {"sjis", "help_jp.html", "二階 東側"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Creating the driver object does the binding; the checks below read what it stored with
        // the copier, with no further call on the driver.
        const CComPtr<IVarnoXBCopier> driver = Copier(tessaly::com::toUtf16(sim->copier(row.name).address));
        ASSERT_TRUE(driver);
        EXPECT_EQ(Of(row.name, "@helppage"), row.helppage);
        EXPECT_EQ(Of(row.name, "properties/property[@name='non-anonymous_logon']/value"), "true");
        EXPECT_EQ(Of(row.name, "dnsprimary"), "192.0.2.53");
        EXPECT_EQ(Of(row.name, "dnssecondary"), "198.51.100.53");
        EXPECT_NE(Of(row.name, "configxml").find(row.location), std::string::npos);
        EXPECT_EQ(Get(row.name, "/" + std::string(row.helppage), false).status, 200)
            << "the copier's help page";
    }
    // The same copier also serves a French help page, so the Japanese one above was a choice; the
    // 404 shows that the simulator does not answer every path with 200.
    EXPECT_EQ(Get("utf8", "/aide_fr.html", false).status, 200);
    EXPECT_EQ(Get("utf8", "/no_help.html", false).status, 404);
    const auto requests = sim->requests();
    ASSERT_FALSE(requests.empty());
    // The earliest recorded request is for the description page, over https and without a user
    // name: fetching it needs no logon.
    EXPECT_EQ(requests.front().path, "/copier_xml.html");
    EXPECT_EQ(requests.front().scheme, "https");
    EXPECT_EQ(requests.front().user, "");
}

} // namespace
} // namespace mirelto
