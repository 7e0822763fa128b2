// This PC's host identity, read from the services of the application object: the services' hostid and the
// FTP receive service's addresses, names and ports. This PC's address as it is now replaces the service's
// hostip, which the service refreshes only when the document loads.
#include <string>

#include "com/comvariant.h"
#include "driver/copier_core.h"
#include "net/host_address.h"
#include "net/host_lookup.h"

namespace QVR {

// Text is assigned only on a path that returns true. A failed lookup or conversion, or a type
// other than string, integer or Boolean, leaves it as the caller passed it, so ReadHostIdentity
// can ignore the result for fields it has already emptied.
bool CCopierCore::ReadServiceProperty(IVarnoXBProperties* properties, std::u16string_view name,
                                      std::string& text) {
    CComPtr<IVarnoXBProperty> property;
    CComVariant value;
    QvrPropType type = qvrPropType_String;
    if (FAILED(properties->get_Item(CComVariant(CComBSTR(name)), &property)) || !property ||
        FAILED(property->get_Value(&value)) || FAILED(property->get_Type(&type)))
        return false;
    switch (type) {
    case qvrPropType_String:
    // The declared type steers the conversion, not the variant's own: a value held as the string
    // "21" in an integer property goes through VT_I4 and comes out as "21".
    case qvrPropType_Integer: {
        CComVariant converted;
        if (FAILED(VariantChangeType(&converted, &value, 0, type == qvrPropType_String ? VT_BSTR : VT_I4)))
            return false;
        text = type == qvrPropType_String ? CComBSTR(tessaly::com::view(converted.bstrVal)).utf8()
                                          : std::to_string(converted.lVal);
        return true;
    }
    // A Boolean that cannot be converted reads as "false", and the call still succeeds.
    case qvrPropType_Boolean: {
        CComVariant flag;
        text = SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) && flag.boolVal == VARIANT_TRUE
                   ? "true"
                   : "false";
        return true;
    }
    default:
        return false;
    }
}

std::string CCopierCore::GetLocalHostAddress() {
    const auto address = tessaly::net::hostIPv4Address();
    return address ? tessaly::net::formatIPv4(*address) : std::string();
}

// Returns false when the services or the named service cannot be had. The identity is emptied
// first, so nothing of an earlier read survives, but hostid may already be filled when a later
// step fails.
bool CCopierCore::ReadHostIdentity(HostIdentity& identity, std::u16string_view serviceName) {
    identity = {};
    // services_ and service_ are kept between calls and fetched only while null, so serviceName
    // matters only until a service has been found.
    if (!services_) {
        CComPtr<IVarnoCasperon> application;
        if (FAILED(GetApplication(&application)) || !application ||
            FAILED(application->get_Services(&services_)) || !services_)
            return false;
    }
    CComPtr<IVarnoXBProperties> common;
    if (FAILED(services_->get_Properties(&common)) || !common)
        return false;
    ReadServiceProperty(common, u"hostid", identity.hostid);
    if (!service_ &&
        (FAILED(services_->get_Item(CComVariant(CComBSTR(serviceName)), &service_)) || !service_))
        return false;
    CComPtr<IVarnoXBProperties> properties;
    if (FAILED(service_->get_Properties(&properties)) || !properties)
        return false;
    const std::pair<std::u16string_view, std::string*> texts[] = {
        {u"hostip", &identity.hostip},
        {u"prevhostip", &identity.prevhostip},
        {u"hostname", &identity.hostname},
        {u"prevhostname", &identity.prevhostname},
        {u"hostdomainname", &identity.hostdomainname},
        {u"prevhostdomainname", &identity.prevhostdomainname},
        {u"port", &identity.port},
        {u"prevport", &identity.prevport}};
    for (const auto& [name, field] : texts)
        ReadServiceProperty(properties, name, *field);
    // Must follow the loop, which would otherwise overwrite the local address with the stored
    // hostip. Without a local address the stored one stays.
    if (const std::string local = GetLocalHostAddress(); !local.empty())
        identity.hostip = local;
    std::string flag;
    // A missing or unreadable property counts as false, and so does a string property with any
    // other spelling, such as "TRUE".
    identity.staticIP = ReadServiceProperty(properties, u"staticIP", flag) && flag == "true";
    flag.clear();
    identity.autoprofileupdate =
        ReadServiceProperty(properties, u"autoprofileupdate", flag) && flag == "true";
    return true;
}

} // namespace QVR
