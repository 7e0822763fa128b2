// A second client of the server.
//   flows: asks the application object whether "flows" is registered, and prints that answer and the
//          DefaultFlow text of the registered object;
//   busy:  reads Blocked of the first copier of "xbtools_myCopiers", retrying while the server turns the
//          call away, and prints the value and the number of retries.
#include <cstdio>
#include <string_view>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/enumvariant.h"
#include "com/messagefilter.h"
#include "com/runtime.h"

namespace {

// Retries a rejected call after 100 ms, and counts the retries.
class RetryingFilter final : public IMessageFilter {
public:
    virtual ~RetryingFilter() = default;
    // An unknown interface sets the pointer to null, as COM requires. No reference is counted,
    // because the object is not owned by its references.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IMessageFilter ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The filter is a local of Busy, so the counts are constant and Release deletes nothing. It
    // must be unregistered before Busy returns.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    DWORD HandleInComingCall(DWORD, HTASK, DWORD, INTERFACEINFO*) override { return SERVERCALL_ISHANDLED; }
    // COM takes a result of 100 or more as the milliseconds to wait before the next try, smaller
    // ones as an immediate retry and -1 as giving up. The call is therefore repeated until the
    // server accepts it.
    DWORD RetryRejectedCall(HTASK, DWORD, DWORD) override {
        ++retries;
        return 100;
    }
    DWORD MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

    int retries = 0;
};

int Flows() {
    CComPtr<IVarnoXBRegisterInternal> registry;
    const HRESULT created =
        CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoXBRegisterInternal,
                         reinterpret_cast<void**>(&registry));
    if (FAILED(created)) {
        std::printf("created 0x%08x\n", static_cast<unsigned>(created));
        return 1;
    }
    // Prints the code whatever it is; a failure here does not end the run.
    std::printf("registered 0x%08x\n",
                static_cast<unsigned>(registry->IsXBObjectRegistered(CComBSTR(u"flows"))));
    CComPtr<IDispatch> found;
    CComPtr<IVarnoXBFlows> flows;
    CComVariant text;
    if (FAILED(registry->GetXBObject(CComBSTR(u"flows"), &found)) ||
        FAILED(found->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows))) ||
        FAILED(flows->get_DefaultFlow(&text)) || text.vt != VT_BSTR)
        return 1;
    std::printf("%s\n", tessaly::com::toUtf8(text.bstrVal).c_str());
    return 0;
}

int Busy() {
    CComPtr<IVarnoCasperon> application;
    CComPtr<IDispatch> created;
    CComPtr<IVarnoXBCopiers> copiers;
    CComPtr<IUnknown> enumerator;
    CComPtr<IEnumVARIANT> elements;
    CComVariant first;
    CComPtr<IVarnoXBCopier> copier;
    // Each step uses the pointer the previous one filled in, and the || chain stops at the first
    // failure, so no null pointer is called through.
    if (FAILED(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&application))) ||
        FAILED(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"),
                                           CComVariant(u"xbtools_myCopiers"), CComVariant(), &created)) ||
        FAILED(created->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers))) ||
        FAILED(copiers->get__NewEnum(&enumerator)) ||
        FAILED(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&elements))) ||
        elements->Next(1, &first, nullptr) != S_OK || first.vt != VT_DISPATCH ||
        FAILED(first.pdispVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier))))
        return 1;
    // Registered only once the copier is in hand, so the retries counted are those of get_Blocked
    // alone.
    RetryingFilter filter;
    CoRegisterMessageFilter(&filter, nullptr);
    // Starts as true so that a printed 0 must have come from the server.
    VARIANT_BOOL blocked = VARIANT_TRUE;
    const HRESULT hr = copier->get_Blocked(&blocked);
    CoRegisterMessageFilter(nullptr, nullptr);
    // VARIANT_TRUE is -1, so a blocked copier prints "blocked -1" and a free one "blocked 0". How
    // often the call was retried depends on timing, hence just yes or no.
    std::printf("0x%08x blocked %d retried %s\n", static_cast<unsigned>(hr), blocked,
                filter.retries > 0 ? "yes" : "no");
    return SUCCEEDED(hr) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, a failed call with 1.
    if (argc != 2)
        return 2;
    const std::string_view mode = argv[1];
    if (mode != "flows" && mode != "busy")
        return 2;
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    // The proxies are locals of these functions and so are released before CoUninitialize.
    const int code = mode == "flows" ? Flows() : Busy();
    CoUninitialize();
    return code;
}
