// Adding a device to a copier collection: the one copier element per device, made with the layout the
// drivers rely on or found again by its address or id, its driver, and the collection's item naming it.
// Add and AutoDetect both add through here.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKDiscovery.h"
#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comptr.h"

namespace quellin {

// A device to add, as it was named.
struct NewCopier {
    std::string address;       // dotted IPv4 address
    std::string dnsName;       // the host name it was added by; empty when added by address
    bool autodetected = false; // found by discovery
};

// The copier element of an address (compared exactly) or of an id under the document's copierdata; null
// when there is none. The texts enter the XPath as literals only.
CComPtr<IXMLDOMNode> FindCopierOfAddress(IXMLDOMNode* context, std::string_view ip);
CComPtr<IXMLDOMNode> FindCopierOfId(IXMLDOMNode* context, std::string_view id);

// Validates the address through the validator manager. S_OK with the accepting validator's record; a record
// that names no driver gives TLB_QVR_E_IPUNREACHABLE; a failure of the manager is answered as it is.
HRESULT ValidateAddress(const std::string& address, ValidationRecord& record);

// Lists the device of a validated record in the collection (element collection, drivers parented by the
// application): its element is the one of the id the drivers' rule makes of the record (its address, names
// and description brought up to date), else a new one; the driver is the class the accepting validator's
// CopierProgID names, made through its class object for the element; then the collection's copieritem.
// Refused: a record that names no driver (TLB_QVR_E_IPUNREACHABLE) and the legacy driver XBSDK.CprCgr
// (TLB_QVR_E_IPNOTOFTHISTYPE). A failure throws ComError and leaves no element or item behind that it made.
CComPtr<IVarnoXBCopier> ListValidatedCopier(IXMLDOMNode* collection, IVarnoCasperon* application,
                                            const NewCopier& copier, const ValidationRecord& record);

// Lists a copier element the document already holds (once per collection) and answers its driver; a
// failure throws ComError and leaves no item behind that it made.
CComPtr<IVarnoXBCopier> ListKnownCopier(IXMLDOMNode* collection, IVarnoCasperon* application,
                                        IXMLDOMNode* copier);

} // namespace quellin
