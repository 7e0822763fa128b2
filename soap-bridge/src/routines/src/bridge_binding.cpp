/*
 * Makes four of the bridge's functions ordinary C++ calls, each looked up by its plain name in one
 * shared library object. Only SoapInitialize lets a loading failure out; the other three catch it,
 * so a caller learns of an unusable bridge at the start. The answer itself stays inside the
 * bridge, and the two document functions bring it, or texts decoded from it, into the caller's
 * document.
 */
#include "bridge_binding.h"

#include <vector>

#include "com/combstr.h"
#include "com/comptr.h"
#include "os/code_page.h"
#include "soapbridge/fenmarro.h"
#include "soaproutines/soap_query.h"

namespace QVR {

namespace detail {

// The static local is built once, on the first call, even when several threads arrive together.
tessaly::os::DelayLoadedLibrary& Bridge() {
    static tessaly::os::DelayLoadedLibrary bridge(bridgeFileName);
    return bridge;
}

} // namespace detail

using detail::BridgeFunction;

bool SoapInitialize() {
    return BridgeFunction<decltype(InitializeSOAP)>("InitializeSOAP")();
}

void SoapUninitialize() {
    try {
        BridgeFunction<decltype(UninitializeSOAP)>("UninitializeSOAP")();
    } catch (const tessaly::os::LibraryError&) {
        // Nothing was taken without the bridge.
    }
}

bool SoapGetResponse(IXMLDOMDocument* document) {
    try {
        return BridgeFunction<decltype(GetSOAPResponse)>("GetSOAPResponse")(document);
    } catch (const tessaly::os::LibraryError&) {
        return false;
    }
}

bool SoapGetModelNameAndLocation(IXMLDOMDocument* document) {
    static constexpr std::string_view machineConfig =
        "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
        "request[text()=\"/system-status/device/machine-config\"]/../value/machine-config/";
    try {
        CComPtr<IXMLDOMElement> root;
        if (!document || FAILED(document->get_documentElement(&root)) || !root)
            return false;
        std::vector<char> name(soapTextBufferSize, '\0'), location(soapTextBufferSize, '\0');
        if (!BridgeFunction<decltype(GetModelNameAndLocation)>("GetModelNameAndLocation")(
                name.data(), location.data(), CP_ACP))
            return false;
        // Both texts were asked for in CP_ACP, so toUtf16 below must use the same code page.
        const std::pair<std::string_view, const char*> rewrites[] = {{"friendlyName", name.data()},
                                                                     {"location/address", location.data()}};
        for (const auto& [leaf, text] : rewrites) {
            CComPtr<IXMLDOMNode> node;
            const std::string path = std::string(machineConfig) + std::string(leaf);
            // selectSingleNode gives S_FALSE, a success code, when nothing matches, so the test is
            // against S_OK. Nodes are rewritten in turn: a missing address gives false with
            // friendlyName already changed.
            if (document->selectSingleNode(CComBSTR(std::string_view(path)), &node) != S_OK || !node ||
                FAILED(node->put_text(CComBSTR(tessaly::os::toUtf16(text, CP_ACP)))))
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace QVR
