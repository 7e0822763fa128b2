// A new copier profile's host identity: where the copier delivers its scans (this PC's address or host name
// and the FTP service's port), this PC's identifier, and the scan directory instruction that carries the
// identifier and, once known, the profile's flow id.
#include <string>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "copier_profiles/copier_profiles.h"
#include "dom/dom_steps.h"
#include "framework/com_guard.h"
#include "profile_creation/template_profile.h"
#include "property_element/linked_value.h"
#include "property_element/select_attribute_value.h"
#include "scan_directory/set_directory_token.h"

namespace ulvenic {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// Relative to the profile element. Its access attribute decides whether the service id is read
// from here or from the linked local profile.
constexpr char16_t kTransferService[] = u"properties/property[@name='transfer_service']";

// The value of the named property of a properties collection; a missing collection or item throws
// 0x82151104.
CComVariant PropertyValue(IVarnoXBProperties* properties, const char16_t* name) {
    // The collection, the lookup and the item it yields share one error code, while a failing
    // get_Value below keeps its own HRESULT.
    CComPtr<IVarnoXBProperty> property;
    if (!properties || FAILED(properties->get_Item(CComVariant(name), &property)) || !property)
        throw ComError(TLB_QVR_E_XML_ERR);
    CComVariant value;
    throwIfFailed(property->get_Value(&value));
    return value;
}

// Goes through a BSTR copy, so the source variant stays unchanged and non-string values are
// accepted too: a VT_I4 of 21 gives "21". A type with no string form, such as VT_NULL, throws the
// conversion's HRESULT.
std::string ValueText(const CComVariant& value) {
    CComVariant text;
    throwIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
    return tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
}

// put_text replaces the element's whole content, so writing the same property again leaves just
// the last value.
void WriteText(IXMLDOMNode* profile, std::u16string_view xpath, std::string_view text) {
    throwIfFailed(SelectRequired(profile, xpath)->put_text(CComBSTR(text)));
}

} // namespace

// Looks the services up through the parent on first use and then keeps them in services_. A
// failure is reported here and also thrown, so the caller adds its own closing message on top.
CComPtr<IVarnoXBServices> CVarnoXBCopierProfiles::GetServices() {
    if (!services_) {
        CComPtr<IVarnoCasperon> application;
        if (FAILED(GetParent(&application)) || !application ||
            FAILED(application->get_Services(&services_)) || !services_) {
            // The member must be null again after a failed lookup, or the next call would take a
            // leftover pointer for a cached result instead of retrying.
            services_.Release();
            ReportError(TLB_QVR_E_NOSERVICES);
            throw ComError(TLB_QVR_E_NOSERVICES);
        }
    }
    return services_;
}

std::string CVarnoXBCopierProfiles::GetHostId(IVarnoXBServices* services) {
    try {
        CComPtr<IVarnoXBProperties> properties;
        throwIfFailed(services->get_Properties(&properties));
        return ValueText(PropertyValue(properties, u"hostid"));
    } catch (const ComError&) {
        // The method is static, so the error source is the services object rather than the
        // collection. The rethrow keeps the original code for the caller.
        ReportErrorAfter({services, IID_IVarnoXBServices}, TLB_QVR_E_FAIL_GET_HOSTID);
        throw;
    }
}

CVarnoXBCopierProfiles::HostInfo CVarnoXBCopierProfiles::GetHostInfo(IVarnoXBServices* services,
                                                                     const CComBSTR& serviceId) {
    try {
        CComPtr<IVarnoXBService> service;
        CComPtr<IVarnoXBProperties> properties;
        // The id goes in as a string variant, so the service is looked up by its id and not by
        // position.
        if (FAILED(services->get_Item(CComVariant(serviceId), &service)) || !service ||
            FAILED(service->get_Properties(&properties)) || !properties)
            throw ComError(TLB_QVR_E_XML_ERR);
        HostInfo info;
        info.address = ValueText(PropertyValue(properties, u"hostip"));
        CComPtr<IVarnoXBProperty> staticIp;
        if (FAILED(properties->get_Item(CComVariant(u"staticIP"), &staticIp)) || !staticIp)
            throw ComError(E_FAIL);
        CComVariant isStatic;
        throwIfFailed(staticIp->get_Value(&isStatic));
        // Converts in place, which VariantChangeType allows. The value must be VT_BOOL before
        // boolVal is read, since the property may hold another type.
        throwIfFailed(VariantChangeType(&isStatic, &isStatic, 0, VT_BOOL));
        info.isStatic = isStatic.boolVal != VARIANT_FALSE;
        info.hostName = ValueText(PropertyValue(properties, u"hostname"));
        const CComVariant port = PropertyValue(properties, u"port");
        // Just these two types are taken, with no general conversion: a VT_I4 of 2121 becomes
        // "2121", a string passes through as it is, and a VT_I2 throws.
        if (port.vt == VT_I4)
            info.port = std::to_string(port.lVal);
        else if (port.vt == VT_BSTR)
            info.port = tessaly::com::toUtf8(tessaly::com::view(port.bstrVal));
        else
            throw ComError(E_UNEXPECTED);
        return info;
    } catch (const ComError&) {
        ReportErrorAfter({services, IID_IVarnoXBServices}, TLB_QVR_E_FAIL_GET_HOST_INFO);
        throw;
    }
}

std::string CVarnoXBCopierProfiles::ReadDirectory(IXMLDOMNode* profile) {
    if (!profile)
        throw ComError(E_INVALIDARG);
    return TextOf(SelectRequired(profile, u"properties/property[@name='directory']/value")).utf8();
}

// Collects the identifier and host details before the first write, so a failure there leaves the
// profile untouched. Later failures roll nothing back: port and hostid may already be written when
// the answer is false.
bool CVarnoXBCopierProfiles::ApplyHostIdentity(IXMLDOMNode* profile) {
    const HRESULT hr = QVR::CatchHResult([&] {
        if (!profile)
            return E_INVALIDARG;
        const CComPtr<IVarnoXBServices> services = GetServices();
        const std::string hostId = GetHostId(services);

        CComPtr<IXMLDOMNode> service = SelectRequired(profile, kTransferService);
        CComBSTR access;
        if (!SelectAttributeValue(service, u"access", &access, nullptr))
            throw ComError(TLB_QVR_E_XML_ERR);
        if (access.view() == u"LINKED") {
            // The linked local profile's own transfer_service, through the reference; an id that would end
            // the reference's quoted literal selects nothing.
            service = LinkedValueHolder(service, m_spDocument);
            if (!service)
                throw ComError(TLB_QVR_E_XML_ERR);
        }
        // Read from whichever node service now refers to: the profile's own property, or the
        // linked one after the replacement above.
        const CComBSTR serviceId = TextOf(SelectRequired(service, u"value"));
        const HostInfo info = GetHostInfo(services, serviceId);

        WriteText(profile, u"properties/property[@name='port']/value", info.port);
        WriteText(profile, u"properties/property[@name='hostid']/value", hostId);

        const CComPtr<IXMLDOMNode> host = SelectRequired(profile, u"properties/property[@name='host']/value");
        CComPtr<IVarnoXBCopierInternal> copier;
        // Compared with S_OK rather than tested with FAILED, so S_FALSE also counts as having no
        // copier.
        if (GetParentObject(IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&copier)) != S_OK || !copier)
            throw ComError(E_NOINTERFACE);
        QvrHostAddressingMode mode = qvrHostAddressingMode_IP;
        throwIfFailed(copier->GetHostAddressingMode(&mode));
        // A static address wins over the copier's mode. With a non-static address the mode
        // decides: qvrHostAddressingMode_IP writes the address, any other value the host name.
        const bool byAddress = info.isStatic || mode == qvrHostAddressingMode_IP;
        throwIfFailed(host->put_text(CComBSTR(std::string_view(byAddress ? info.address : info.hostName))));

        CComBSTR name;
        if (!SelectAttributeValue(profile, u"name", &name, nullptr))
            throw ComError(TLB_QVR_E_XML_ERR);

        // The instruction starts from the -EMBED template's Desktop profile, whatever the type of
        // this profile, and replaces the text already there. A flow id set earlier would be lost,
        // so SetDirectoryFlowId has to run after this method.
        CComPtr<IXMLDOMNode> embed;
        if (!LoadTemplateProfile(GetTemplateUrl(u"-EMBED").view(), qvrProfileType_Desktop, &embed, nullptr) ||
            !embed)
            throw ComError(TLB_QVR_E_XML_ERR);
        std::string directory = ReadDirectory(embed);
        // Edits the local string in place, and the profile receives it only once the token has
        // been set.
        if (!SetDirectoryToken("h", hostId, directory))
            throw ComError(TLB_QVR_E_XML_ERR);
        WriteText(profile, u"properties/property[@name='directory']/value", directory);
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return true;
    ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_FAIL_SET_HOST_INFO_IN_PROF);
    return false;
}

// Unlike ApplyHostIdentity, works on the profile's own instruction, so the host token written
// before is carried along. A null profile or a null or empty flow id ends in E_INVALIDARG with the
// profile unchanged.
bool CVarnoXBCopierProfiles::SetDirectoryFlowId(IXMLDOMNode* profile, BSTR flowId) {
    const HRESULT hr = QVR::CatchHResult([&] {
        const std::string id = tessaly::com::toUtf8(tessaly::com::view(flowId));
        if (!profile || !flowId || id.empty())
            return E_INVALIDARG;
        std::string directory = ReadDirectory(profile);
        if (!SetDirectoryToken("f", id, directory))
            throw ComError(TLB_QVR_E_XML_ERR);
        WriteText(profile, u"properties/property[@name='directory']/value", directory);
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return true;
    // Runs outside the guarded block, so whichever step failed, the caller gets this one closing
    // message and false, not an exception.
    ReportErrorAfter({Self(), IID_IVarnoXBProfiles}, TLB_QVR_E_FAIL_FIX_DIR_BY_FLOWID);
    return false;
}

} // namespace ulvenic
