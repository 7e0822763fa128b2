// Discover over 50 copiers, one snmpd per network namespace on one bridge, found through seeds; beside it the
// same work by net-snmp's command line tools as a script would do it: per address in the order Discover
// found them, one ping -c 1 and the same GetRequests, one snmpget process each, one after another. The two
// alternate over several rounds; the discovery's wait (all of it, every time) is part of ours.
//
// Run by hand as root (namespaces): bin/bench-discovery [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/bstr.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "framework/casperon_config.h"
#include "os/folders.h"
#include "registry/registry.h"
#include "testsupport/copier_network.h"
#include "testsupport/private_copy.h"
#include "testsupport/process.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::net::testing::CopierNetwork;

constexpr std::size_t kCopiers = 50;

// What the legacy validator asks an accepted copier, in its order: the model check, the scan feature (the
// first entry, then the search up to "Halvern" at the second), then MAC address, model, name, location and
// serial number.
const std::vector<std::string> kRequests = {
    ".1.3.6.1.2.1.1.1.0",        ".1.3.6.1.2.1.25.3.2.1.3.1", ".1.3.6.1.2.1.25.3.2.1.3.1",
    ".1.3.6.1.2.1.25.3.2.1.3.2", ".1.3.6.1.2.1.2.2.1.6.1",    ".1.3.6.1.2.1.1.1.0",
    ".1.3.6.1.2.1.1.5.0",        ".1.3.6.1.2.1.1.6.0",        ".1.3.6.1.2.1.43.5.1.1.17.1",
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Ours: the copiers' addresses in the order found, or nothing when the discovery failed.
std::optional<std::vector<std::string>> Discover() {
    CComPtr<ISnmpDiscoverer> discoverer;
    if (FAILED(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER)))
        return std::nullopt;
    ULONG count = 0;
    char** addresses = nullptr;
    DiscoveryResult* results = nullptr;
    if (FAILED(discoverer->Discover(&count, &addresses, &results)))
        return std::nullopt;
    std::vector<std::string> found;
    for (ULONG i = 0; i < count; ++i) {
        found.emplace_back(addresses[i]);
        CoTaskMemFree(addresses[i]);
        QVR::FreeValidationRecord(results[i].record);
        CoTaskMemFree(results[i].record);
    }
    CoTaskMemFree(addresses);
    CoTaskMemFree(results);
    return found;
}

// The script: false when a tool failed.
bool Script(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        if (tessaly::testing::runProcess({"ping", "-c", "1", "-W", "2", "-q", address}).exitCode != 0)
            return false;
        for (const std::string& oid : kRequests)
            if (tessaly::testing::runProcess({"snmpget", "-v1", "-c", "morvix", "-On", address, oid})
                    .exitCode != 0)
                return false;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Register(const char* library) {
    if (tessaly::testing::runProcess({BENCH_REGSVR, "/s", library}).exitCode != 0) {
        std::fprintf(stderr, "cannot register %s\n", library);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A copy of its own, so that its casperon.config is its own; a data root of its own.
    if (const auto copied = tessaly::testing::runAsPrivateCopy(argc, argv))
        return *copied;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const tessaly::os::PrivateTempFolder root;
    setenv("TESSALY_ROOT", (root.path() / "root").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    setenv("TESSALY_EVENTLOG", (root.path() / "events.jsonl").c_str(), 1);
    const std::string last = CopierNetwork::addressOf(kCopiers - 1);
    std::ofstream(tessaly::os::installationFolder() / "casperon.config")
        << "<casperon><protocols><snmp><seeds>" << CopierNetwork::addressOf(0) << "-" << last
        << "</seeds></snmp></protocols></casperon>\n";
    Register(BENCH_PELLWICK);
    Register(BENCH_ISMEREL);
    HKEY driver = nullptr;
    RegCreateKeyEx(HKEY_CLASSES_ROOT, u"XBSDK.CprCgr\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &driver,
                   nullptr);
    const std::u16string clsid = u"{144F3B7A-A5DA-4C99-96D6-700E4E888E61}";
    RegSetValueEx(driver, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                  static_cast<DWORD>((clsid.size() + 1) * 2));
    RegCloseKey(driver);
    // The copiers are SNMP agents only: the page validators, asked first, would refuse them for good.
    for (const char16_t* page : {u"CLSID\\{50B1DFFE-BD7A-44C8-8CBF-9BA978B8D8AC}\\Priority",
                                 u"CLSID\\{12C3606D-7D47-4152-BE27-D28D8ACFCFC0}\\Priority"}) {
        HKEY priority = nullptr;
        RegCreateKeyEx(HKEY_CLASSES_ROOT, page, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &priority, nullptr);
        const DWORD never = 0;
        RegSetValueEx(priority, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&never), sizeof never);
        RegCloseKey(priority);
    }

    std::fprintf(stderr, "starting %zu copiers...\n", kCopiers);
    std::unique_ptr<CopierNetwork> network;
    try {
        network = std::make_unique<CopierNetwork>(root.path() / "copiers",
                                                  std::vector<tessaly::net::testing::AgentValues>(kCopiers));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no network of copiers (run as root): %s\n", e.what());
        return 1;
    }
    const double wait = QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::DiscoveryWait) / 1000.0;
    return network->hub().inside([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::vector<double> ours, script;
        std::vector<std::string> order;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (round + turn) % 2 == 0;
                const auto started = Clock::now();
                if (oursNow) {
                    const auto found = Discover();
                    if (!found || found->size() != kCopiers) {
                        std::fprintf(stderr, "Discover found %zu copiers\n", found ? found->size() : 0);
                        return 1;
                    }
                    order = *found;
                    ours.push_back(Seconds(Clock::now() - started));
                } else { // after ours in the first round: its order is known
                    if (!Script(order)) {
                        std::fprintf(stderr, "a tool of the script failed\n");
                        return 1;
                    }
                    script.push_back(Seconds(Clock::now() - started));
                }
            }
        }
        CoUninitialize();
        const double oursMin = *std::min_element(ours.begin(), ours.end());
        const double scriptMin = *std::min_element(script.begin(), script.end());
        std::printf("%zu copiers, %d rounds, alternating\n", kCopiers, rounds);
        std::printf("%-34s %9s %9s\n", "", "min s", "median s");
        std::printf("%-34s %9.3f %9.3f\n", "Discover (with the wait)", oursMin, Median(ours));
        std::printf("%-34s %9.3f %9.3f\n", "Discover less the discovery wait", oursMin - wait,
                    Median(ours) - wait);
        std::printf("%-34s %9.3f %9.3f\n", "ping + snmpget per request", scriptMin, Median(script));
        std::printf("ratio ours / script: min %.3f, median %.3f (discovery wait of %.3f s included in ours; "
                    "%.3f and %.3f without it)\n",
                    oursMin / scriptMin, Median(ours) / Median(script), wait, (oursMin - wait) / scriptMin,
                    (Median(ours) - wait) / Median(script));
        return 0;
    });
}
