// The benchmarks of the application object server, in a data root of their own.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "os/folders.h"

int main(int argc, char** argv) {
    const tessaly::os::PrivateTempFolder root;
    ::setenv("TESSALY_ROOT", root.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
