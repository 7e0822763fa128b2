// draventh_execute_bench [rounds]: each round moves 500 received files into a target folder that already
// holds a file of each name, once through a legacy flow with the move and rename steps (Execute and
// GetOutputFilePath per file, as the scan receiving service hands files over) and once with coreutils'
// mv -n, one process per file, to the name the move step picks. The two alternate which goes first; the
// program prints each round's times and the minimum and median of the ratios flow / mv.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Draventh.h"
#include "XBSDKInternal_proxy.h"
#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "os/process.h"
#include "testsupport/bus_daemon.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each run works on this many files, so a target folder that starts with 500 ends with 1000.
constexpr int kFiles = 500;

// Gives the name without its extension, because the callers build two names from it: for i = 7,
// "Scan7.pdf" is the received file and "Scan7(2).pdf" the free name beside the kept one.
std::string Name(int i) {
    return "Scan" + std::to_string(i);
}

// The received files in the source folder, and a file of each name in the target folder.
void Prepare(const fs::path& source, const fs::path& target) {
    // Both folders are emptied before each run. The run before has already filled the "(2)" names,
    // and the next one must meet the same collisions from the same start.
    fs::remove_all(source);
    fs::remove_all(target);
    fs::create_directories(source);
    fs::create_directories(target);
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(source / (Name(i) + ".pdf")) << "scan " << i;
        std::ofstream(target / (Name(i) + ".pdf")) << "kept " << i;
    }
}

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// Reports a failure and hands the condition back, so the caller decides what follows: the loops
// exit, main returns a code, and the file count after the flow is only reported.
bool Check(bool ok, const char* what) {
    if (!ok)
        std::fprintf(stderr, "draventh_execute_bench: %s\n", what);
    return ok;
}

// Prepare runs before the clock starts, so the making of 1000 small files is not measured. The
// building of the path strings is inside the timed loop here and in WithMove alike.
double ThroughTheFlow(IVarnoXBFlow* flow, const fs::path& source, const fs::path& target) {
    Prepare(source, target);
    const auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        const std::string file = (source / (Name(i) + ".pdf")).string();
        // A new string for each file, so that the getter never writes over one that still owns
        // text.
        CComBSTR output;
        if (!Check(flow->Execute(CComBSTR(std::string_view(file)), CComBSTR(u""), 0, 0, VARIANT_FALSE,
                                 nullptr) == S_OK,
                   "Execute failed") ||
            !Check(flow->GetOutputFilePath(&output) == S_OK, "GetOutputFilePath failed"))
            std::exit(1);
    }
    const double seconds = Seconds(Clock::now() - start);
    // Counted after the clock is read. 500 kept files and 500 moved ones make 1000; a lower count
    // means that a move replaced a kept file or left one behind.
    Check(std::distance(fs::directory_iterator(target), fs::directory_iterator()) == 2 * kFiles,
          "the target folder does not hold every file");
    return seconds;
}

// The "(2)" name is free in a folder that Prepare has just filled, so -n has nothing to refuse and
// each process does a real move.
double WithMove(const fs::path& source, const fs::path& target) {
    Prepare(source, target);
    const auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i)
        if (!Check(tessaly::os::runAndWait({"mv", "-n", (source / (Name(i) + ".pdf")).string(),
                                            (target / (Name(i) + "(2).pdf")).string()}) == 0,
                   "mv failed"))
            std::exit(1);
    return Seconds(Clock::now() - start);
}

// Registration comes before ReloadConfig, so that the bus daemon's reload sees what was just
// registered.
void SetUpServer(const fs::path& root) {
    for (const auto& argv : std::vector<std::vector<std::string>>{{DRAVENTH_EXECUTABLE, "/RegServer"},
                                                                  {REGSVR32, ZEPHRANI_LIBRARY}})
        if (!Check(tessaly::testing::runProcess(argv).exitCode == 0, "registration failed"))
            std::exit(1);
    if (GVariant* reloaded = tessaly::testing::callBusDaemon("ReloadConfig", nullptr, nullptr))
        g_variant_unref(reloaded);
    // The event log in a file, as in the tests, not the system's.
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    // Programs that the bus daemon starts inherit this setting, so it must be in place before main
    // creates the flow; a server already running would keep its old environment.
    g_variant_builder_add(&environment, "{ss}", "TESSALY_EVENTLOG", (root / "events.jsonl").c_str());
    if (GVariant* updated = tessaly::testing::callBusDaemon("UpdateActivationEnvironment",
                                                            g_variant_new("(a{ss})", &environment), nullptr))
        g_variant_unref(updated);
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max raises that to 1: "abc" and "-3" both run
    // one round, and the ratio list is never empty.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* rootVariable = std::getenv("TESSALY_ROOT");
    if (!Check(rootVariable && std::getenv("DBUS_SESSION_BUS_ADDRESS"),
               "run on a private bus and root: bin/tessaly-test-env --bus -- bin/draventh_execute_bench"))
        return 2;
    const fs::path root = rootVariable;
    // The flow lives in another process, so calls on its interfaces need these marshalers before
    // the first object is created.
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetUpServer(root);
    // Prepare deletes both folders whole, so they must be folders that hold nothing else of value.
    const fs::path source = fs::path(QVR::GetFtpRootFolder()) / "session", target = root / "Scans";
    CComPtr<IVarnoXBFlow> flow;
    if (!Check(CoCreateInstance(CLSID_VarnoFlowLgcy, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoXBFlow,
                                reinterpret_cast<void**>(&flow)) == S_OK,
               "the flow cannot be created"))
        return 1;
    // Set once, before the first round: all rounds use this one flow object and its properties.
    for (const auto& [key, value] : std::vector<std::pair<const char16_t*, CComVariant>>{
             {u"MoveToFolder", CComVariant(true)},
             {u"OverrdScanfileName", CComVariant(true)},
             {u"MoveToFolder/TargetPath", CComVariant(CComBSTR(std::string_view(target.string())))}})
        flow->put_Property(CComBSTR(key), value);

    std::printf("%d files per run; flow: Execute with move and rename; mv: mv -n, one process per file\n",
                kFiles);
    std::printf("%-6s %12s %12s %8s\n", "round", "flow (s)", "mv -n (s)", "ratio");
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double flowSeconds = 0, mvSeconds = 0;
        // With the default five rounds the flow goes first in three and mv in two, so warm caches
        // do not favour the same side each time.
        if (round % 2 == 0) {
            flowSeconds = ThroughTheFlow(flow, source, target);
            mvSeconds = WithMove(source, target);
        } else {
            mvSeconds = WithMove(source, target);
            flowSeconds = ThroughTheFlow(flow, source, target);
        }
        // Above 1 the flow took longer: 0.30 s against 0.60 s gives 0.50.
        ratios.push_back(flowSeconds / mvSeconds);
        std::printf("%-6d %12.3f %12.3f %8.2f\n", round + 1, flowSeconds, mvSeconds, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    // Five sorted ratios give index 2, the middle one; four also give index 2, the upper of the
    // two middle ones.
    std::printf("ratio flow / mv -n: min %.2f, median %.2f\n", ratios.front(), ratios[ratios.size() / 2]);
    // Released by hand because the smart pointer would otherwise let go at the end of main, after
    // COM is closed.
    flow.Release();
    CoUninitialize();
    return 0;
}
