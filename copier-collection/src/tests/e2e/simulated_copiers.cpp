/*
 * Starts four simulated copiers and an SNMP agent for each once per program, and before each test
 * points the bus-started server at them through two environment variables. The suite set-up writes
 * the pages, starts simulator and agents and builds the agent map. The per-test set-up registers
 * the libraries, clears pins and kept replies, updates the bus environment and then puts an empty
 * document into the server. Simulator, agents, map and scratch folder are static, so the tests
 * share them and what one test requests still counts in the next. Saved reads what the latest Save
 * extracted, so Save has to come first.
 */
#include "simulated_copiers.h"

#include <cstdlib>
#include <fstream>

#include "com/guidtext.h"
#include "com/persist.h"
#include "net/certificate_pins.h"
#include "process/saved_contents.h"

namespace quellin::testing {

namespace fs = std::filesystem;
namespace peers = tessaly::net::testing;

namespace {

// The values go into the attributes unescaped, so they must hold no quotes or markup; "P1" and
// "PX" come out as sn="P1" type="PX".
std::string Page(const std::string& name, const std::string& serial, const std::string& model) {
    return R"(<copier halvern="open" halvernver="1" name=")" + name + R"(" sn=")" + serial + R"(" type=")" +
           model + R"(" Location="Hall"/>)";
}

// The web-service copier's description file, served as "/mfpif.xml".
constexpr char kServiceReplies[] =
    R"([{"path": "/mfpif.xml", "times": "always", "body": "<mfp-description><variables><variable>)"
    R"(<name>halvern</name><values><value>true</value></values></variable></variables></mfp-description>"}])";

// One simulator and one set of agents for the whole program: their certificates stay the ones pinned.
class Simulation : public ::testing::Environment {
public:
    // Googletest runs this after the last test, so the processes stop before static objects are
    // destroyed.
    void TearDown() override { SimulatedCopiers::StopCopiers(); }
};
// Runs during static initialisation, before the tests start. Googletest owns the environment and
// deletes it; the variable exists to make the call happen.
const auto* const kSimulation = ::testing::AddGlobalTestEnvironment(new Simulation);

} // namespace

// Googletest calls this once for each suite built on the fixture, so a simulator that already runs
// is kept with its agents and map.
void SimulatedCopiers::SetUpTestSuite() {
    if (simulator_)
        return;
    const char* tmp = std::getenv("TMPDIR");
    scratch_ = fs::path(tmp ? tmp : "/tmp") / "quellin_simulated";
    fs::create_directories(scratch_);
    simulator_ = std::make_unique<tessaly::testing::CopierSimulator>(
        scratch_ / "sim", std::vector<std::string>{kPageCopier, kServiceCopier, kLegacyCopier, kNamedCopier},
        std::map<std::string, std::string>{{kPageCopier, kPageCopier},
                                           {kServiceCopier, kServiceCopier},
                                           {kLegacyCopier, kLegacyCopier},
                                           {kNamedCopier, kNamedCopier}});
    // The service copier is given a script below instead of a page, and the legacy copier gets
    // neither.
    const std::pair<const char*, std::string> pages[] = {{kPageCopier, Page("Page copier", "P1", "PX")},
                                                         {kNamedCopier, Page("Named copier", "N1", "NX")}};
    for (const auto& [address, text] : pages) {
        const fs::path page = scratch_ / (std::string(address) + ".xml");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the simulator is given the path.
        std::ofstream(page, std::ios::binary) << text;
        simulator_->page(address, page);
    }
    simulator_->script(kServiceCopier, kServiceReplies);
    // StopCopiers leaves the map as it was, so a new start must empty it or the old ports would
    // stay in it.
    agentMap_.clear();
    for (const char* address : {kPageCopier, kServiceCopier, kLegacyCopier, kNamedCopier}) {
        const int port = peers::freeUdpPort();
        agents_.push_back(
            std::make_unique<peers::SnmpAgent>(scratch_, "127.0.0.1", port, peers::AgentValues{}));
        agentMap_ += std::string(address) + ":161=127.0.0.1:" + std::to_string(port) + ";";
    }
}

// Leaves simulator_ null, which is what lets a later SetUpTestSuite start everything again.
void SimulatedCopiers::StopCopiers() {
    agents_.clear();
    simulator_.reset();
}

void SimulatedCopiers::SetUp() {
    CopiersProcess::SetUp();
    for (const char* library : {PELLWICK_LIBRARY, ISMEREL_LIBRARY, ONDRISK_LIBRARY, KORTAVAL_LIBRARY}) {
        const auto registered = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", library});
        ASSERT_EQ(registered.exitCode, 0) << library << registered.err;
    }
    // Each test is the copiers' first contact with the product: no pin and no kept device answer an earlier
    // test's validation left.
    for (const char* address : {kPageCopier, kServiceCopier, kLegacyCopier, kNamedCopier}) {
        tessaly::net::http::CertificatePins::instance().unpin(address);
        // A file that does not exist is no error for remove, so the first test passes here too.
        fs::remove(folder / (std::string(address) + "_SoapResponse.xml"));
    }
    // The web-service validator's request file, in the data folder as installed.
    fs::copy_file(SOAP_DEVICE_XML, folder / "device.xml", fs::copy_options::overwrite_existing);
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&environment, "{ss}", "TESSALY_TEST_HTTP_ENDPOINTS",
                          simulator_->endpoints().c_str());
    g_variant_builder_add(&environment, "{ss}", "TESSALY_TEST_SNMP_AGENTS", agentMap_.c_str());
    // The "(a{ss})" format ends the builder and takes its contents, so the builder needs no
    // clearing of its own.
    GVariant* updated = casperon::testing::CallBus("UpdateActivationEnvironment",
                                                   g_variant_new("(a{ss})", &environment), nullptr);
    ASSERT_NE(updated, nullptr);
    g_variant_unref(updated);
    // The bus hands its activation environment to servers it starts afterwards, so the call that
    // starts the server has to follow the update.
    ASSERT_NO_FATAL_FAILURE(Document("", ""));
}

// The returned pointer is borrowed: sinks_ holds a reference for as long as the fixture object,
// which is one test.
CComObject<CopiersSink>* SimulatedCopiers::Advise(IVarnoXBCopiers* collection) {
    CComObject<CopiersSink>* sink = nullptr;
    EXPECT_EQ(CComObject<CopiersSink>::CreateInstance(&sink), S_OK);
    sinks_.emplace_back(sink);
    EXPECT_EQ(mirelto::testing::AdviseCopierEvents(collection, sink, DIID__IVarnoXBCopiersEvents), S_OK);
    return sink;
}

// Counts since the simulator started, earlier tests included, so a test has to compare the numbers
// before and after its own step.
std::size_t SimulatedCopiers::RequestsOf(const std::string& address) {
    std::size_t count = 0;
    for (const auto& request : simulator_->requests())
        count += request.copier == address;
    return count;
}

void SimulatedCopiers::Save() {
    const fs::path file = folder / "XbTool.dat";
    // A failed save returns here, before the extraction, and contents.xml is then still that of an
    // earlier save.
    ASSERT_EQ(application->Save(CComVariant(tessaly::com::toUtf16(file.string()).c_str()), VARIANT_FALSE),
              S_OK)
        << casperon::testing::ErrorText();
    casperon::testing::SavedContents(file, scratch_ / "contents.xml");
}

std::string SimulatedCopiers::Saved(const std::string& xpath) {
    std::string answer = casperon::testing::Lint(scratch_ / "contents.xml", xpath);
    // Drops the one newline that ends xmllint's answer, so "c8\n" compares equal to "c8"; an empty
    // answer stays empty.
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

// A null driver, one without IPersist and one whose GetClassID fails all give an empty string,
// which no formatted CLSID equals.
std::string SimulatedCopiers::ClassOf(IVarnoXBCopier* driver) {
    CComPtr<IPersist> persist;
    CLSID clsid{};
    if (!driver || FAILED(driver->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist))) ||
        FAILED(persist->GetClassID(&clsid)))
        return {};
    return tessaly::com::formatGuid(clsid);
}

} // namespace quellin::testing
