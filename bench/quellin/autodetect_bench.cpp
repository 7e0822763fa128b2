// AutoDetect of 50 copiers by the copier collection in Casperon (discovery, validation, an element and a
// driver per copier, the events to a sink in this process over the bus), beside the SNMP discoverer alone
// in this process doing the same discovery and validations of the same copiers: one snmpd per network
// namespace on one bridge and the copiers' web servers in its hub, where both run. The two alternate over
// several rounds; the collection is emptied between its rounds (not timed).
//
// Run by hand as root (namespaces), on a private bus:
//   bin/tessaly-test-env --bus -- bin/bench-quellin-autodetect [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "XBSDKDiscovery.h"
#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "copier_event_sink.h"
#include "hub_server.h"
#include "os/folders.h"
#include "registry/registry.h"
#include "testsupport/bus_daemon.h"
#include "testsupport/copier_network.h"
#include "testsupport/copier_sim.h"
#include "testsupport/private_copy.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::net::testing::CopierNetwork;
using Sink = CComObject<mirelto::testing::EventSink<&DIID__IVarnoXBCopiersEvents>>;

// Prepares one set of copiers and measures two ways of finding them. main writes the
// configuration, registers the server and libraries, starts the agents, the web servers and
// Casperon in the hub, and only then connects to the collection and advises its sink. Each round
// times one AutoDetect, ended by an event, and one direct discovery, and either run must find all
// the copiers or the program stops. This number sets the seed range, the agents, the web servers
// and both checks, so they stay in step.
constexpr std::size_t kCopiers = 50;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes a copy, so the caller's order of rounds is kept. {3, 1, 2} gives 2 and {4, 1, 2, 3} gives
// 2.5. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The message shows the program and its last argument, which for a registration is the library or
// switch concerned.
void Run(const std::vector<std::string>& argv) {
    if (tessaly::testing::runProcess(argv).exitCode != 0)
        Fail("failed: " + argv.front() + " " + argv.back());
}

// The discoverer alone: the copiers it validated.
std::size_t Discover() {
    // The calling thread must have initialized COM already. A failure returns 0, which the
    // caller's check of the count then reports.
    CComPtr<ISnmpDiscoverer> discoverer;
    if (FAILED(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER)))
        return 0;
    ULONG count = 0;
    char** addresses = nullptr;
    DiscoveryResult* results = nullptr;
    if (FAILED(discoverer->Discover(&count, &addresses, &results)))
        return 0;
    // Each address is a block of its own. A record's contents are freed before the block that
    // holds them, and the two arrays go last because this loop still reads them.
    for (ULONG i = 0; i < count; ++i) {
        CoTaskMemFree(addresses[i]);
        QVR::FreeValidationRecord(results[i].record);
        CoTaskMemFree(results[i].record);
    }
    CoTaskMemFree(addresses);
    CoTaskMemFree(results);
    return count;
}

} // namespace

int main(int argc, char** argv) {
    // A copy of its own, so that its casperon.config is its own.
    if (const auto copied = tessaly::testing::runAsPrivateCopy(argc, argv))
        return *copied;
    // At least one round runs even for 0 or for text that is not a number, so Median and
    // min_element never get an empty list.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::getenv("TESSALY_ROOT") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        Fail("run under bin/tessaly-test-env --bus --");
    const std::filesystem::path root = std::getenv("TESSALY_ROOT");
    // The seeds run from the first copier's address to the last one's. The same text is written
    // beside this program for the discoverer and handed to the server below, so both search the
    // same range.
    const std::string config = "<casperon><protocols><snmp><seeds>" + CopierNetwork::addressOf(0) + "-" +
                               CopierNetwork::addressOf(kCopiers - 1) +
                               "</seeds><discoverywait>1000</discoverywait></snmp></protocols>"
                               "<copier><id>IP</id></copier></casperon>\n";
    std::ofstream(tessaly::os::installationFolder() / "casperon.config") << config;
    Run({CASPERON_EXECUTABLE, "/RegServer"});
    std::stringstream libraries(BENCH_LIBRARIES);
    // The list is separated by bars: "a|b" registers a and then b.
    for (std::string library; std::getline(libraries, library, '|');)
        Run({BENCH_REGSVR, "/s", library});
    // The description page decides for both: the device web service validator does not run.
    HKEY priority = nullptr;
    RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{12C3606D-7D47-4152-BE27-D28D8ACFCFC0}\\Priority", 0, nullptr,
                   0, KEY_ALL_ACCESS, nullptr, &priority, nullptr);
    const DWORD never = 0;
    // A null value name writes the key's default value.
    RegSetValueEx(priority, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&never), sizeof never);
    RegCloseKey(priority);

    std::fprintf(stderr, "starting %zu copiers...\n", kCopiers);
    const tessaly::os::PrivateTempFolder scratch;
    // Declared outside the try block so that the network outlives it, and after scratch so that it
    // is destroyed before the folder it uses.
    std::unique_ptr<CopierNetwork> network;
    try {
        network = std::make_unique<CopierNetwork>(scratch.path() / "copiers",
                                                  std::vector<tessaly::net::testing::AgentValues>(kCopiers));
    } catch (const std::exception& e) {
        Fail(std::string("no network of copiers (run as root): ") + e.what());
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kCopiers; ++i)
        names.push_back(CopierNetwork::addressOf(i));
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    // A socket belongs to the network namespace it was created in, so the web servers are started
    // inside the hub to be reachable at the copiers' addresses.
    network->hub().inside([&] {
        sim = std::make_unique<tessaly::testing::CopierSimulator>(scratch.path() / "sim", names);
        return 0;
    });
    for (const std::string& name : names)
        sim->page(name, std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml");
    const auto server = quellin::testing::StartServerIn(network->hub(), root / "installed", config);

    // Done before the first call to the server, as the interfaces used below cross the process
    // boundary.
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string busName = tessaly::com::busNameOfClass(CLSID_VarnoCasperon);
    // Waits up to 500 times 20 ms, about 10 seconds, for the server to own its bus name, and
    // serves this apartment meanwhile. Running out of time is not reported here; the creation
    // below fails instead.
    for (int i = 0; i < 500 && tessaly::testing::busNameOwner(busName) <= 0; ++i)
        tessaly::com::waitServingApartment(20);
    CComPtr<IVarnoCasperon> application;
    CComPtr<IDispatch> made;
    CComPtr<IVarnoXBCopiers> collection;
    if (FAILED(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&application))) ||
        FAILED(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"bench"),
                                           CComVariant(), &made)) ||
        FAILED(made->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&collection))))
        Fail("no copier collection from the server");
    Sink* sink = nullptr;
    Sink::CreateInstance(&sink);
    // Holds a reference for the rest of main, which keeps the raw sink pointer valid.
    const CComPtr<IDispatch> held(sink);
    if (FAILED(mirelto::testing::AdviseCopierEvents(collection, held, DIID__IVarnoXBCopiersEvents)))
        Fail("no sink");

    std::vector<double> ours, alone;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps the order each round, so neither side always goes first: round 0 runs
            // AutoDetect and then the discoverer, round 1 the discoverer and then AutoDetect.
            if ((round + turn) % 2 == 0) {
                // Events of an earlier round would otherwise satisfy the wait and add to the count
                // below.
                sink->events.clear();
                LONG cookie = 0;
                const auto started = Clock::now();
                // The call's return does not end the measurement: event "4" does, with a limit of
                // ten minutes.
                if (FAILED(collection->AutoDetect(VARIANT_TRUE, &cookie)) ||
                    !sink->WaitFor("4", 1, std::chrono::minutes(10)))
                    Fail("AutoDetect did not complete");
                ours.push_back(Seconds(Clock::now() - started));
                LONG count = 0;
                collection->get_Count(&count);
                // Checked after the time is taken. Both the "1" events received and the
                // collection's own count must come to 50, so a lost event is noticed as well as a
                // missing copier.
                if (sink->Count("1") != kCopiers || count != static_cast<LONG>(kCopiers))
                    Fail("AutoDetect added " + std::to_string(count) + " copiers");
                // Leaves the collection empty for the next AutoDetect, whose count is again
                // expected to be exactly 50.
                collection->RemoveAll();
            } else {
                std::size_t found = 0;
                const auto started = Clock::now();
                network->hub().inside([&] {
                    // The work sets up and leaves its own COM apartment, and both steps are part
                    // of the measured time.
                    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                    found = Discover();
                    CoUninitialize();
                    return 0;
                });
                alone.push_back(Seconds(Clock::now() - started));
                // A run that missed copiers would look faster than it is, so it ends the program
                // instead of entering the figures.
                if (found != kCopiers)
                    Fail("the discoverer validated " + std::to_string(found) + " copiers");
            }
        }
    }
    // Released by hand because these pointers live until the end of main, which comes after
    // CoUninitialize.
    collection.Release();
    made.Release();
    application.Release();
    CoUninitialize();
    std::printf("%zu copiers, %d rounds, alternating\n", kCopiers, rounds);
    std::printf("%-44s %9s %9s\n", "", "min s", "median s");
    std::printf("%-44s %9.3f %9.3f\n", "AutoDetect (collection in Casperon, events)",
                *std::min_element(ours.begin(), ours.end()), Median(ours));
    std::printf("%-44s %9.3f %9.3f\n", "SNMP discoverer alone (same validations)",
                *std::min_element(alone.begin(), alone.end()), Median(alone));
    // The two minima may come from different rounds: best times of 6.0 s and 5.0 s print 1.200.
    std::printf("ratio AutoDetect / discoverer alone: min %.3f, median %.3f\n",
                *std::min_element(ours.begin(), ours.end()) / *std::min_element(alone.begin(), alone.end()),
                Median(ours) / Median(alone));
    return 0;
}
