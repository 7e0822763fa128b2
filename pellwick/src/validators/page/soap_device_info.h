// The copier's identity and DNS servers in the device web service's answer to get_information.
#pragma once

#include <string>

#include "XmlDom.h"

namespace pellwick {

struct SoapDeviceInfo {
    std::string serialNumber;
    std::string model;
    std::string name;
    std::string location;
    std::string dnsServer1;
    std::string dnsServer2;
};

// Reads serialID, modelName, friendlyName, location/address, primary-address and secondary-address in this
// order, stopping at the first that is missing (those read before it stay set); true when all six were read.
bool ReadSoapDeviceInfo(IXMLDOMDocument* answer, SoapDeviceInfo& info);

} // namespace pellwick
