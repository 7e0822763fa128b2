// The other process of the remote sink tests. "once NAME": advises a sink on the connection point of the
// object published under NAME and unadvises after its first event; "stay NAME": advises and stays advised.
// Both print each value their sink receives, one a line, and serve until killed. A step that fails is
// printed to standard error and ends the process with 1.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestItem_proxy.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "test_objects.h"

using namespace testobjects;

namespace {

int fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "%s: 0x%08x\n", step, static_cast<unsigned>(hr));
    return 1;
}

int serve(const std::string& mode, const std::string& name) {
    CComPtr<IUnknown> object;
    HRESULT hr =
        tessaly::com::remoting::connectToPublished(name, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr))
        return fail("connect", hr);
    CComPtr<IConnectionPointContainer> container;
    if (FAILED(hr = object->QueryInterface(&container)))
        return fail("container", hr);
    CComPtr<IConnectionPoint> point;
    if (FAILED(hr = container->FindConnectionPoint(DIID__ITestItemEvents, &point)))
        return fail("find", hr);
    CComObject<Sink>* sink = nullptr;
    if (FAILED(hr = CComObject<Sink>::CreateInstance(&sink)))
        return fail("sink", hr);
    const CComPtr<IDispatch> held(sink);
    DWORD cookie = 0;
    if (FAILED(hr = point->Advise(held, &cookie)))
        return fail("advise", hr);

    struct Unadvise {
        IConnectionPoint* point;
        DWORD cookie;
    } pending{point, cookie};
    sink->onEvent = [&] {
        std::printf("%ld\n", static_cast<long>(sink->values.back()));
        std::fflush(stdout);
        // Once the event's call has returned.
        if (mode == "once")
            g_idle_add(
                [](gpointer data) {
                    auto* p = static_cast<Unadvise*>(data);
                    const HRESULT result = p->point->Unadvise(p->cookie);
                    if (FAILED(result))
                        std::exit(fail("unadvise", result));
                    return G_SOURCE_REMOVE;
                },
                &pending);
    };
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    tessaly::com::remoting::registerTestItemMarshalers();
    CoInitialize(nullptr);
    const int result = serve(argv[1], argv[2]);
    CoUninitialize();
    return result;
}
