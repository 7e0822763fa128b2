// A second client of the flows: takes a handler of a flow from the collection of the running application
// object and holds it.
//   kortaval_flow_client <flow id> <ready file> <go file>
// prints the flow object's instance, writes the ready file, waits (serving its apartment) until the go file
// exists, then runs Execute of "/scan/second.pdf" and prints its result and the instance again. With "-" as
// the go file it does not wait and runs nothing. The handler is released as the program ends.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/runtime.h"

namespace {

std::string Instance(IVarnoXBFlow* flow) {
    CComVariant instance;
    if (FAILED(flow->get_Property(CComBSTR(u"Instance"), &instance)) || instance.vt != VT_BSTR)
        return "none";
    return tessaly::com::toUtf8(tessaly::com::view(instance.bstrVal));
}

bool WaitFor(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return true;
}

int Hold(const char* id, const char* ready, const std::string& go) {
    CComPtr<IVarnoCasperon> application;
    CComPtr<IDispatch> created;
    CComPtr<IVarnoXBFlows> flows;
    CComPtr<IVarnoXBFlow> flow;
    if (FAILED(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&application))) ||
        FAILED(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""),
                                           CComVariant(), &created)) ||
        FAILED(created->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows))))
        return 1;
    const HRESULT taken = flows->get_Item(CComVariant(CComBSTR(std::string_view(id))), &flow);
    if (FAILED(taken)) {
        std::printf("item 0x%08x\n", static_cast<unsigned>(taken));
        return 1;
    }
    std::printf("%s\n", Instance(flow).c_str());
    std::fflush(stdout);
    std::ofstream(ready) << "ready\n";
    if (go == "-")
        return 0;
    if (!WaitFor(go))
        return 1;
    const HRESULT executed =
        flow->Execute(CComBSTR(u"/scan/second.pdf"), CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr);
    std::printf("0x%08x %s\n", static_cast<unsigned>(executed), Instance(flow).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    const int code = Hold(argv[1], argv[2], argv[3]);
    CoUninitialize();
    return code;
}
