// The server process of the cross-process tests: holds a document with the FTP service's properties, makes
// a properties collection of the library on them (Ulvenic registered in the data root it is given) and
// publishes it on the session bus under the name of its one argument. Serves until it is ended; a step that
// fails is printed to standard error and ends it with 1.
#include <glib.h>

#include <cstdio>
#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "xml/dom.h"

namespace {

constexpr char16_t document[] =
    u"<casperon><services><service serviceID=\"ftp\" name=\"ftp\"><properties>"
    u"<property name=\"hostname\" type=\"STRING\"><value>pc%20one</value></property>"
    u"<property name=\"port\" type=\"INTEGER\"><value>4687</value></property>"
    u"<property name=\"hostip\" type=\"IP\" access=\"READONLY\"><value>10.0.0.5</value></property>"
    u"</properties></service></services></casperon>";

int Fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "%s: 0x%08x\n", step, static_cast<unsigned>(hr));
    return 1;
}

int Serve(const std::string& name) {
    CComPtr<IXMLDOMDocument> held;
    HRESULT hr = tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                 reinterpret_cast<void**>(&held));
    if (FAILED(hr))
        return Fail("document", hr);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(hr = held->loadXML(CComBSTR(document), &loaded)) || !loaded)
        return Fail("load", hr);
    CComPtr<IXMLDOMElement> root;
    if (FAILED(hr = held->get_documentElement(&root)))
        return Fail("root", hr);
    CComPtr<IVarnoXBClassFactory> factory;
    if (FAILED(hr = CoGetClassObject(CLSID_VarnoXBProperties, CLSCTX_INPROC_SERVER, nullptr,
                                     IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory))))
        return Fail("class object", hr);
    CComPtr<IUnknown> properties;
    if (FAILED(hr = factory->CreateInstance(nullptr, root, CComBSTR(u"/casperon/services/service/properties"),
                                            nullptr, FALSE, IID_IUnknown,
                                            reinterpret_cast<void**>(&properties))))
        return Fail("collection", hr);
    if (FAILED(hr = tessaly::com::remoting::publishObject(properties, IID_IUnknown, name)))
        return Fail("publish", hr);
    GMainLoop* loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    g_main_loop_run(loop);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    const int result = Serve(argv[1]);
    CoUninitialize();
    return result;
}
