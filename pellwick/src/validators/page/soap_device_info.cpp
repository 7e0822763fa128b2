/*
 * Pulls six texts out of the XML answer by XPath, driven by a table that pairs each path with the
 * member it fills. Each path joins an entry prefix, which finds the response by the text of its
 * request element, with a leaf below that response's value element. A missing document or root
 * element gives false before anything is written.
 */
#include "validators/page/soap_device_info.h"

#include <string_view>

#include "com/comptr.h"
#include "soaproutines/soap_query.h"

namespace pellwick {
namespace {

// The value of each answer entry by the request path it answers.
constexpr std::string_view kMachineConfig =
    "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    "request[text()=\"/system-status/device/machine-config\"]/../value/";
constexpr std::string_view kDnsConfig =
    "/SOAP-ENV:Envelope/SOAP-ENV:Body/mfp:get_informationResponse/responses/response/"
    "request[text()=\"/system-setting/network/config/dns-config\"]/../value/";

} // namespace

bool ReadSoapDeviceInfo(IXMLDOMDocument* answer, SoapDeviceInfo& info) {
    CComPtr<IXMLDOMElement> root;
    if (!answer || FAILED(answer->get_documentElement(&root)) || !root)
        return false;
    struct Item {
        std::string_view entry, leaf;
        std::string SoapDeviceInfo::*member;
    };
    const Item items[] = {
        {kMachineConfig, "machine-config/serialID", &SoapDeviceInfo::serialNumber},
        {kMachineConfig, "machine-config/modelName", &SoapDeviceInfo::model},
        {kMachineConfig, "machine-config/friendlyName", &SoapDeviceInfo::name},
        {kMachineConfig, "machine-config/location/address", &SoapDeviceInfo::location},
        {kDnsConfig, "dns-config/primary-address", &SoapDeviceInfo::dnsServer1},
        {kDnsConfig, "dns-config/secondary-address", &SoapDeviceInfo::dnsServer2},
    };
    // The prefix ends in a slash and the leaf starts without one, so the first path ends in
    // value/machine-config/serialID. Keep that split when adding a row.
    for (const Item& item : items)
        if (!QVR::GetXPathText(root, std::string(item.entry) + std::string(item.leaf), info.*item.member))
            return false;
    return true;
}

} // namespace pellwick
