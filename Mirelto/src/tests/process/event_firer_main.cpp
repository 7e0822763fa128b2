// A driver in a process of its own that fires every copier event at a sink of another process:
//   event_firer <document file> <sink name>
// binds CMirelto to the copier element of the document in the file, with the server's application object as
// parent, takes the sink the application object holds under that name, advises it, and fires the ten events
// as the engine does, none while cancelling, and the profile events of the store. Prints "fired"; exit 0.
#include <cstdio>
#include <string>
#include <vector>

#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "errors/error_object.h"
#include "framework/class_factory.h"
#include "xml/dom.h"
#include "xml_page_driver/mirelto.h"

namespace {

// CMirelto with the cancel flag at hand.
class Firer : public mirelto::CMirelto {
public:
    using QVR::CCopierCore::m_lCancel;
};

int Fire(const char* file, const char* sinkName) {
    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBRegisterInternal> registry;
    CComPtr<IDispatch> sink;
    if (FAILED(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&application))) ||
        FAILED(
            application->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry))) ||
        FAILED(registry->GetXBObject(CComBSTR(std::string_view(sinkName)), &sink)) || !sink)
        return 2;

    CComPtr<IXMLDOMDocument> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CComPtr<IXMLDOMNode> copier;
    if (FAILED(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&document))) ||
        FAILED(document->load(CComVariant(CComBSTR(std::string_view(file))), &loaded)) || !loaded ||
        FAILED(document->selectSingleNode(CComBSTR(u"//copier"), &copier)) || !copier)
        return 3;
    CComPtr<IVarnoXBCopier> driver;
    if (FAILED(QVR::CXBClassFactory<Firer>::CreateXBObject(copier, CComBSTR(u"self::node()"), application,
                                                           FALSE, IID_IVarnoXBCopier,
                                                           reinterpret_cast<void**>(&driver))))
        return 4;
    auto* firer = static_cast<Firer*>(
        static_cast<mirelto::CMirelto*>(static_cast<QVR::CCopierImpl<mirelto::CMirelto>*>(driver.p)));

    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (FAILED(driver->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        FAILED(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point)) ||
        FAILED(point->Advise(sink, &cookie)))
        return 5;

    CComPtr<IVarnoXBError> error;
    error.Attach(QVR::CreateVarnoXBError(&CLSID_Mirelto, "Busy", &IID_IVarnoXBCopier, TLB_QVR_E_INVALIDOBJ));
    const CComVariant name(u"Scans"), seven(7), two(2), three(3), object(static_cast<IDispatch*>(error.p)),
        none(static_cast<IDispatch*>(nullptr));
    const auto fire = [&](LONG id, std::vector<CComVariant> args) {
        firer->FireCopierEvent(id, args.data(), static_cast<LONG>(args.size()));
    };
    fire(1, {name, seven});
    fire(2, {name});
    fire(3, {name, seven});
    fire(4, {seven});
    fire(5, {two, three, seven});
    fire(6, {name, three, seven});
    fire(7, {name, two, three, seven});
    fire(8, {name, object});
    fire(9, {name, none});
    fire(10, {seven});
    firer->m_lCancel = 1;
    fire(6, {name, three, seven});
    firer->FireProfileEvent(1, CComBSTR(u"Cancelled"));
    firer->m_lCancel = 0;
    firer->FireProfileEvent(3, CComBSTR(u"Gone"));
    point->Unadvise(cookie);
    std::printf("fired\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 1;
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    const int result = Fire(argv[1], argv[2]);
    CoUninitialize();
    return result;
}
