// A second client of the FTP receive service.
//   events <n>:     advises a sink on the service "ftp", prints "advised", then the first n events it gets,
//                   one a line, and unadvises;
//   version <ms>:   waits, then asks the application object for its version and prints how long the answer
//                   took, in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "XBSDKLib_proxy.h"
#include "com/connectionpoint.h"
#include "com/runtime.h"
#include "service_event_text.h"

namespace {

// Either listens to the service's events or times one version query, in a process of its own. main
// checks the arguments, registers the marshalers, initialises COM and then runs Events or Version,
// whose proxies are gone again before COM is shut down. The exit code is 2 for wrong usage, 1 for
// a failed call or too few events, and 0 otherwise.
int Events(std::size_t count) {
    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBServices> services;
    CComPtr<IVarnoXBService> service;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    if (FAILED(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&application))) ||
        FAILED(application->get_Services(&services)) ||
        FAILED(services->get_Item(CComVariant(u"ftp"), &service)) ||
        FAILED(
            service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        FAILED(container->FindConnectionPoint(DIID__IVarnoXBServiceEvents, &point)))
        return 1;
    CComObject<casperon::testing::ServiceEventSink>* sink = nullptr;
    CComObject<casperon::testing::ServiceEventSink>::CreateInstance(&sink);
    // Takes the first reference to the new sink, which keeps the raw pointer valid until the
    // function returns.
    CComPtr<IDispatch> held(sink);
    DWORD cookie = 0;
    if (FAILED(point->Advise(held, &cookie)))
        return 1;
    std::printf("advised\n");
    // Gives up after 60 seconds. The events that did arrive are still printed, and the exit code
    // is then 1.
    const bool all = sink->WaitFor(count, std::chrono::seconds(60));
    for (const auto& line : sink->events)
        std::printf("%s\n", line.c_str());
    point->Unadvise(cookie);
    return all ? 0 : 1;
}

int Version(int delay) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    CComPtr<IVarnoCasperon> application;
    // Started after the delay but before the object is created, so the time includes reaching the
    // server: a delay of 500 and an answer after 20 ms print 20.
    const auto start = std::chrono::steady_clock::now();
    CComBSTR version;
    if (FAILED(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&application))) ||
        FAILED(application->get_Version(&version)))
        return 1;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("version %s in %lld\n", version.utf8().c_str(), static_cast<long long>(took.count()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string_view mode = argv[1];
    if (mode != "events" && mode != "version")
        return 2;
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    // atoi makes 0 of text that is not a number, so version then asks without waiting.
    const int code =
        mode == "events" ? Events(static_cast<std::size_t>(std::atoi(argv[2]))) : Version(std::atoi(argv[2]));
    CoUninitialize();
    return code;
}
