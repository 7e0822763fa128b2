// The address a profile operation reaches the copier at, by the copier's copieraddressing choice.
#include "driver/copier_core.h"
#include "driver/property_template.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "messaging/icmp_ping.h"
#include "net/host_lookup.h"

namespace QVR {

using tessaly::com::throwIfFailed;

namespace {

constexpr DWORD kDefaultPingTimeOut = 2000;

} // namespace

// Choice 1 returns the stored ip unchecked, 0 keeps it if it answers a ping and otherwise tries
// DNS, and 2 goes straight to DNS. Other numbers give an empty string.
std::string CCopierCore::GetCopierAddress() {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return {};
    CComPtr<IXMLDOMNode> properties;
    throwIfFailed(copier->selectSingleNode(CComBSTR(u"properties"), &properties));
    const std::string choice =
        properties ? DecodeStoredText(ReadNamedProperty(properties, "copieraddressing")) : std::string();
    // A missing property or non-numeric text becomes 0, the ping-first choice.
    const long addressing = std::atol(choice.c_str());
    const std::string ip = GetIPAddressString();
    if (addressing == 1)
        return ip;
    if (addressing == 0) {
        CIcmpPing ping;
        if (SUCCEEDED(ping.PingHost()) && ping.Ping(ip, GetPingTimeOut(kDefaultPingTimeOut)) == S_OK)
            return ip;
    } else if (addressing != 2) {
        return {};
    }
    CComBSTR name;
    // From here on, a step that fails falls back to the stored ip.
    if (FAILED(get_DNSName(&name)) || name.Length() == 0)
        return ip;
    const auto entry = tessaly::net::lookupHost(name.utf8());
    const std::string found = entry && !entry->addresses.empty()
                                  ? tessaly::net::formatIPv4(entry->addresses.front())
                                  : std::string();
    // An unchanged address needs no validation.
    if (found.empty() || found == ip)
        return ip;
    // An address learnt from DNS is taken only where the copier validates.
    if (FAILED(ValidateCopier(CComBSTR(std::string_view(found)))))
        return ip;
    // Stored only after validation has succeeded, so the next call starts from the new address.
    SetNodeAttribute(copier, "ip", found);
    return found;
}

} // namespace QVR
