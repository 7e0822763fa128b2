/*
 * Posts one request file to a copier, over https and then perhaps http. Only the result comes
 * back; the answer stays in the bridge for SoapGetResponse.
 */
#include "bridge_binding.h"
#include "soapbridge/fenmarro.h"
#include "soaproutines/soap_query.h"

namespace QVR {

long SendSoapQuery(std::string_view host, std::string_view servicePath, std::string_view requestFileName) {
    std::string requestFile;
    GetDataFilePath(requestFileName, requestFile);
    const std::string path = std::string(host) + std::string(servicePath);
    long result = soapRequestFailed;
    try {
        auto* send = detail::BridgeFunction<decltype(SendSOAPRequest)>("SendSOAPRequest");
        result = send(("https://" + path).c_str(), requestFile.c_str());
        // Going on to http after a refused certificate would send the request to an unproven
        // device.
        if (result == soapRequestAnswered || result == soapRequestCertificateRefused)
            return result;
        result = send(("http://" + path).c_str(), requestFile.c_str());
    } catch (const tessaly::os::LibraryError&) {
        // The result stays that of the last attempt made.
    }
    return result;
}

} // namespace QVR
