// 100 get_information queries over HTTPS to one simulated copier: through the bridge (InitializeSOAP,
// SendSOAPRequest, GetSOAPResponse, UninitializeSOAP, each on a new connection), and by curl posting
// device.xml, as one process per request and as one process for all of them (one kept-alive connection);
// the bridge and curl's one process also over HTTP.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "com/comptr.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "soapbridge/fenmarro.h"
#include "testsupport/copier_sim.h"
#include "testsupport/process.h"
#include "xml/dom.h"

namespace {

constexpr int queries = 100;
// The quotes are part of the header value, as SOAP 1.1 has the action as a quoted URI. The
// fragment get_information follows the service namespace after a #.
const std::string action = "SOAPAction: \"" + std::string(QVR::deviceServiceNamespace) + "#get_information\"";

// The folder is declared before the simulator because members are built in that order: the
// simulator needs its path, and on destruction it goes before the folder does.
struct Copier {
    Copier() : sim(folder.path(), {"copier1"}) {
        const auto& c = sim.copier("copier1");
        // Both clients use the name copier1, not the simulator's own address. The bridge gets the
        // certificate's fingerprint pinned to that name, while curl skips verification with -k.
        tessaly::net::http::CertificatePins::instance().pin("copier1", c.fingerprint);
        // curl still puts copier1 in the URL and Host header but connects elsewhere: a URL on port
        // 443 goes to the simulator's https port, one on port 80 to its http port.
        connectTo = {"--connect-to", "copier1:443:" + c.address + ":" + std::to_string(c.https),
                     "--connect-to", "copier1:80:" + c.address + ":" + std::to_string(c.http)};
    }
    tessaly::os::PrivateTempFolder folder;
    tessaly::testing::CopierSimulator sim;
    std::vector<std::string> connectTo;
};

// Built on the first call and then shared by every benchmark in the process.
Copier& copier() {
    static Copier c;
    return c;
}

// With -f an HTTP status of 400 or above gives a nonzero exit code, which is what the callers
// test. --data-binary posts the file byte for byte, where -d would strip its newlines.
std::vector<std::string> curlArguments() {
    std::vector<std::string> argv{"curl",
                                  "-s",
                                  "-f",
                                  "-k",
                                  "-H",
                                  "Content-Type: text/xml; charset=utf-8",
                                  "-H",
                                  action,
                                  "--data-binary",
                                  std::string("@") + BENCH_DEVICE_XML};
    argv.insert(argv.end(), copier().connectTo.begin(), copier().connectTo.end());
    return argv;
}

void query(benchmark::State& state, const char* url) {
    // Starts the simulator and pins its certificate before the timed loop, so the first query
    // doesn't pay for it.
    copier();
    for (auto _ : state)
        for (int i = 0; i < queries; ++i) {
            CComPtr<IXMLDOMDocument> document;
            tessaly::xml::createDomDocument(CLSID_DOMDocument, IID_IXMLDOMDocument,
                                            reinterpret_cast<void**>(&document));
            const bool answered =
                InitializeSOAP() && SendSOAPRequest(url, BENCH_DEVICE_XML) == 0 && GetSOAPResponse(document);
            // Runs also when one of the three steps before it failed, so each InitializeSOAP is
            // paired before the next query.
            UninitializeSOAP();
            if (!answered)
                state.SkipWithError("query failed");
        }
    state.SetItemsProcessed(state.iterations() * queries);
}

void Bridge(benchmark::State& state) {
    query(state, "https://copier1/mfpif-service");
}

void BridgeOverHttp(benchmark::State& state) {
    query(state, "http://copier1/mfpif-service");
}

void CurlProcessPerQuery(benchmark::State& state) {
    auto argv = curlArguments();
    argv.insert(argv.end(), {"-o", "/dev/null", "https://copier1/mfpif-service"});
    for (auto _ : state)
        for (int i = 0; i < queries; ++i)
            if (tessaly::testing::runProcess(argv).exitCode != 0)
                state.SkipWithError("curl failed");
    state.SetItemsProcessed(state.iterations() * queries);
}

void curlOneProcess(benchmark::State& state, const char* url) {
    auto argv = curlArguments();
    // curl matches each -o to one URL, so the pair is repeated: 100 queries add 300 arguments to a
    // single command line.
    for (int i = 0; i < queries; ++i)
        argv.insert(argv.end(), {"-o", "/dev/null", url});
    for (auto _ : state)
        if (tessaly::testing::runProcess(argv).exitCode != 0)
            state.SkipWithError("curl failed");
    state.SetItemsProcessed(state.iterations() * queries);
}

void CurlOneProcess(benchmark::State& state) {
    curlOneProcess(state, "https://copier1/mfpif-service");
}

void CurlOneProcessOverHttp(benchmark::State& state) {
    curlOneProcess(state, "http://copier1/mfpif-service");
}

// Real time is needed because curl's work happens in child processes, whose CPU time isn't counted
// for this one. Three iterations make 300 queries.
BENCHMARK(Bridge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BridgeOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlProcessPerQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlOneProcessOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
