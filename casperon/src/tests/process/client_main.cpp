// A second client of the server: "flows" asks the application object whether "flows" is registered, and
// prints that answer and the DefaultFlow text of the registered object.
#include <cstdio>
#include <cstring>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/runtime.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "flows") != 0)
        return 2;
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    int code = 1;
    {
        CComPtr<IVarnoXBRegisterInternal> registry;
        CComPtr<IDispatch> found;
        CComPtr<IVarnoXBFlows> flows;
        CComVariant text;
        const HRESULT created =
            CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoXBRegisterInternal,
                             reinterpret_cast<void**>(&registry));
        if (SUCCEEDED(created)) {
            std::printf("registered 0x%08x\n",
                        static_cast<unsigned>(registry->IsXBObjectRegistered(CComBSTR(u"flows"))));
            if (SUCCEEDED(registry->GetXBObject(CComBSTR(u"flows"), &found)) &&
                SUCCEEDED(found->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows))) &&
                SUCCEEDED(flows->get_DefaultFlow(&text)) && text.vt == VT_BSTR) {
                std::printf("%s\n", tessaly::com::toUtf8(text.bstrVal).c_str());
                code = 0;
            }
        } else {
            std::printf("created 0x%08x\n", static_cast<unsigned>(created));
        }
    }
    CoUninitialize();
    return code;
}
