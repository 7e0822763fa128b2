// The copier's address and DNS name: read, looked up, and changed only where the copier validates.
#include "XBSDKLib.h"
#include "driver/address_failures.h"
#include "driver/copier_core.h"
#include "framework/attributes.h"
#include "messaging/host_resolution.h"
#include "net/host_lookup.h"

namespace QVR {
namespace {

bool IsAddressCode(HRESULT hr) {
    return hr == TLB_QVR_E_INVALIDIPFORMAT || hr == TLB_QVR_E_IPUNREACHABLE ||
           hr == TLB_QVR_E_IPNOTSAMEDEVICE || hr == TLB_QVR_E_IPNOTOFTHISTYPE;
}

// A dotted IPv4 address that may name one host.
bool IsHostAddress(const std::string& text) {
    return tessaly::net::parseIPv4(text) && text != "255.255.255.255";
}

} // namespace

// Address codes and the missing network pass through unchanged, and E_INVALIDARG is reported as a
// blank address. The rest is reported as an unexpected validation error and returned as E_FAIL.
AddressFailure MapAddressFailure(HRESULT hr) {
    if (IsAddressCode(hr) || hr == TLB_QVR_E_NONETWORK)
        return {hr, hr};
    if (hr == E_INVALIDARG)
        return {TLB_QVR_E_BLANKIP, E_INVALIDARG};
    return {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL};
}

// Unlike the address mapping, a missing network is not passed through here and ends as the
// unexpected validation error.
AddressFailure MapDnsNameFailure(HRESULT hr) {
    if (IsAddressCode(hr))
        return {hr, hr};
    if (hr == E_INVALIDARG)
        return {TLB_QVR_E_INVALIDDNS, E_INVALIDARG};
    return {TLB_QVR_E_UNEXPECTEDVALIDATIONERR, E_FAIL};
}

HRESULT CCopierCore::put_ip(BSTR ip) {
    if (!ip)
        return ReportErrorRet(TLB_QVR_E_BLANKIP, E_INVALIDARG);
    return WithCopier([&](IXMLDOMNode* copier) {
        const std::string address = CComBSTR(tessaly::com::view(ip)).utf8();
        // Setting the stored address again succeeds without validating the copier.
        if (address == GetAttributeValue(copier, "ip"))
            return S_OK;
        HRESULT hr = IsHostAddress(address) ? ValidateCopier(ip) : TLB_QVR_E_INVALIDIPFORMAT;
        if (SUCCEEDED(hr)) {
            SetNodeAttribute(copier, "ip", address);
            return S_OK;
        }
        const AddressFailure failure = MapAddressFailure(hr);
        return ReportErrorRet(failure.reported, failure.returned);
    });
}

HRESULT CCopierCore::get_DNSName(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return WithCopier([&](IXMLDOMNode* copier) {
        std::string text = GetAttributeValue(copier, "dnsname");
        if (text.empty()) {
            const std::string ip = GetAttributeValue(copier, "ip");
            text = ReverseLookup(ip);
            // A lookup that gives back the address itself found no name. The empty text is stored,
            // so the next call looks it up again.
            if (text == ip)
                text.clear();
            SetNodeAttribute(copier, "dnsname", text);
        }
        *name = CComBSTR(std::string_view(text)).Detach();
        return S_OK;
    });
}

HRESULT CCopierCore::put_DNSName(BSTR name) {
    if (!name)
        return ReportErrorRet(TLB_QVR_E_INVALIDDNS, E_INVALIDARG);
    return WithCopier([&](IXMLDOMNode* copier) {
        const std::string text = CComBSTR(tessaly::com::view(name)).utf8();
        if (text == GetAttributeValue(copier, "dnsname"))
            return S_OK;
        const auto entry = tessaly::net::lookupHost(text);
        // Stands when the name does not resolve, and is then reported as an invalid DNS name.
        HRESULT hr = E_INVALIDARG;
        // Only the first address is tried. put_ip validates and stores it, so the name is written
        // only once the address has been accepted, and put_ip's returned code is what gets mapped
        // below.
        if (entry && !entry->addresses.empty())
            hr = put_ip(CComBSTR(std::string_view(tessaly::net::formatIPv4(entry->addresses.front()))));
        if (SUCCEEDED(hr)) {
            SetNodeAttribute(copier, "dnsname", text);
            return hr;
        }
        const AddressFailure failure = MapDnsNameFailure(hr);
        return ReportErrorRet(failure.reported, failure.returned);
    });
}

} // namespace QVR
