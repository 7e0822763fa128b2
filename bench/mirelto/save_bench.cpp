// A synchronous save of 100 profiles to one simulated copier over HTTPS, beside curl posting the same 100
// bodies to the same form over one keep-alive connection. The two alternate over several rounds.
//
// Run by hand: bin/bench-mirelto-save [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "copier_elements.h"
#include "framework/class_factory.h"
#include "framework/stored_text.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "test_application.h"
#include "testsupport/copier_sim.h"
#include "testsupport/process.h"
#include "xml/dom.h"
#include "xml_page_driver/mirelto.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures whole saves against one curl process that sends the same posts. The first save is
// untimed and serves as a recording: each POST the simulator logged becomes a body file and a
// group of curl arguments. Each round then builds a fresh document and driver through Save, runs
// the prepared command and adds both times to running totals. One simulator and one application
// serve all rounds, and they are set up before the first save, because the curl command is built
// from what that save sent.
constexpr int kProfiles = 100;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Builds the XML that Save loads: one copier element holding profiles "Scan 0" to "Scan 99". Each
// profile has opcode ADD, and main relies on the driver sending one POST for each of them.
std::string CopierData(const std::string& ip) {
    std::string profiles = "<properties><property name=\"copieraddressing\" type=\"INTEGER\"><value>1</value>"
                           "</property></properties><profiles>";
    for (int i = 0; i < kProfiles; ++i) {
        profiles += "<profile name=\"Scan " + std::to_string(i) +
                    "\" opcode=\"ADD\" profiletype=\"DESKTOP\">"
                    "<properties>";
        // The values pass through EncodeStoredText, while the names are written as they stand.
        for (const auto& [name, value] : {std::pair{"initial", "S"}, std::pair{"directory", "scan"},
                                          std::pair{"host", "192.0.2.10"}, std::pair{"port", "4687"}})
            profiles += std::string("<property name=\"") + name + "\" type=\"STRING\"><value>" +
                        QVR::EncodeStoredText(value) + "</value></property>";
        profiles += "</properties></profile>";
    }
    profiles += "</profiles>";
    return "<casperon><copierdata>" +
           mirelto::testing::CopierXml(ip, mirelto::testing::PageText("copier_utf8.xml"),
                                       "id=\"A1\" user=\"admin\"", profiles) +
           "</copierdata></casperon>";
}

// Ours: the save of 100 profiles; false when it did not end in S_OK.
bool Save(IVarnoCasperon* application, const std::string& ip) {
    // The document is built, parsed and given a new driver on each call, so a timed save covers
    // this work as well as the network traffic.
    CComPtr<IXMLDOMDocument> document;
    tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                    reinterpret_cast<void**>(&document));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(CComBSTR(std::string_view(CopierData(ip))), &loaded);
    CComPtr<IXMLDOMNode> copier;
    document->selectSingleNode(CComBSTR(u"//copier"), &copier);
    CComPtr<IVarnoXBCopier> driver;
    // In XPath, self::node() selects the context node itself, here the copier element found above.
    if (FAILED(QVR::CXBClassFactory<mirelto::CMirelto>::CreateXBObject(copier, CComBSTR(u"self::node()"),
                                                                       application, FALSE, IID_IVarnoXBCopier,
                                                                       reinterpret_cast<void**>(&driver))))
        return false;
    LONG cookie = 0;
    // Compared with S_OK rather than tested with SUCCEEDED, so another success code such as
    // S_FALSE also counts as a failed save.
    return driver->SaveProfilesToStorage(CComVariant(), nullptr, VARIANT_FALSE, &cookie) == S_OK;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    CoInitialize(nullptr);
    {
        // The folder is declared before the simulator, so it is destroyed after it. The enclosing
        // block ends before CoUninitialize, which lets the application pointer be released while
        // COM is still initialized on this thread.
        tessaly::os::PrivateTempFolder folder;
        tessaly::testing::CopierSimulator sim(folder.path() / "sim", {"copier"});
        sim.page("copier", std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
        const auto& copier = sim.copier("copier");
        // Must come before the first save, which already connects to this address over HTTPS.
        tessaly::net::http::CertificatePins::instance().pin(copier.address, copier.fingerprint);
        mirelto::testing::TestApplicationState state;
        const CComPtr<IVarnoCasperon> application = mirelto::testing::MakeTestApplication(state);

        // curl's bodies: those of our first save, to the same form, with the same credentials.
        if (!Save(application, copier.address)) {
            std::fprintf(stderr, "the save failed\n");
            return 1;
        }
        std::vector<std::string> command = {"curl"};
        // Numbers the body files from 0 and ends as the number of posts found.
        int index = 0;
        for (const auto& request : sim.requests()) {
            if (request.method != "POST")
                continue;
            const auto body = folder.path() / ("body" + std::to_string(index++));
            std::ofstream(body, std::ios::binary) << request.body;
            // index has already been advanced, so this holds from the second post on; 100 posts
            // get 99 separators. Options do not carry over --next, which is why the whole list is
            // repeated for each post, yet all of them run in one process and can share its
            // connection.
            if (index > 1)
                command.push_back("--next");
            for (const std::string& part :
                 {std::string("-k"), std::string("-sS"), std::string("-o"), std::string("/dev/null"),
                  std::string("-u"), std::string("admin:"), std::string("-H"),
                  std::string("Content-Type: application/x-www-form-urlencoded"),
                  std::string("--data-binary"), "@" + body.string(),
                  "https://" + copier.address + ":" + std::to_string(copier.https) + request.path})
                command.push_back(part);
        }
        // With another number of posts the curl run would no longer stand for one post per
        // profile, so the comparison stops here.
        if (index != kProfiles) {
            std::fprintf(stderr, "%d posts, not %d\n", index, kProfiles);
            return 1;
        }
        double ours = 0, theirs = 0;
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            if (!Save(application, copier.address))
                return 1;
            const double saved = Seconds(Clock::now() - start);
            // Process start and exit fall inside curl's time, once per round for all the posts.
            start = Clock::now();
            const auto ran = tessaly::testing::runProcess(command);
            const double posted = Seconds(Clock::now() - start);
            if (ran.exitCode != 0) {
                std::fprintf(stderr, "curl failed: %s\n", ran.err.c_str());
                return 1;
            }
            std::printf("round %d: save %.3f s, curl %.3f s\n", round + 1, saved, posted);
            ours += saved;
            theirs += posted;
        }
        // The ratio of the totals equals the ratio of the averages, as both sides ran the same
        // rounds: totals of 1.2 s and 0.6 s over 3 rounds print 0.400, 0.200 and 2.00.
        std::printf("%d profiles, %d rounds: save %.3f s, curl %.3f s, ratio %.2f\n", kProfiles, rounds,
                    ours / rounds, theirs / rounds, ours / theirs);
    }
    CoUninitialize();
    return 0;
}
