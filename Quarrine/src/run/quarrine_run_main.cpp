// quarrine-run: runs the scan receiving service on the session bus until SIGTERM or SIGINT, as the desktop
// program's first run sets it up. It opens the application document of the data root (its data file, or on
// a fresh root a new document, whose FTP receive service gets Casperon's defaults: the anonymous account
// uploading into the FTP root), takes the FTP receive service and starts it, which starts Quarrine through
// the bus and gives it the service's port, accounts and filters. Casperon and Quarrine must be registered.
#include <cstdio>

#include "XBSDKLib_proxy.h"
#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "errors/messages.h"

// After the component headers: it brings the system's signal names.
#include <glib-unix.h>

namespace {

gboolean Quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "quarrine-run: %s: 0x%08x %s\n", what, static_cast<unsigned>(hr),
                 QVR::GetHResultMessage(hr, {}).value_or("").c_str());
}

int Run() {
    quarrine::CQuarrineApp app;
    CComPtr<IVarnoCasperon> casperon;
    try {
        casperon = app.GetCasperon();
    } catch (const tessaly::com::ComError& error) {
        Fail("the application object", error.hr());
        return 1;
    }
    if (!casperon) {
        Fail("the application object", E_FAIL);
        return 1;
    }
    CComPtr<IVarnoXBServices> services;
    CComPtr<IVarnoXBService> service;
    HRESULT hr = casperon->get_Services(&services);
    if (SUCCEEDED(hr))
        hr = services->get_Item(CComVariant(u"ftp"), &service);
    if (FAILED(hr)) {
        Fail("the FTP receive service", hr);
        return 1;
    }
    if (hr = service->Start(); FAILED(hr)) {
        Fail("the start of the FTP receive service", hr);
        return 1;
    }
    CComBSTR url;
    service->get_url(&url);
    std::printf("the scan receiving service runs: %s\n", url.utf8().c_str());
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    g_unix_signal_add(SIGTERM, Quit, loop);
    g_unix_signal_add(SIGINT, Quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    service->Stop();
    return 0;
}

} // namespace

int main() {
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    const int code = Run();
    CoUninitialize();
    return code;
}
