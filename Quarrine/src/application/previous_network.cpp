// The FTP service's record of the PC's network: prevnetworkid and prevhostip of the application document.
#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "network/network_id.h"

namespace quarrine {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// An address that says nothing about the network; UpdatePreviousValue does not record it.
constexpr const char* kLoopback = "127.0.0.1";

// Services, item "ftp", Properties, item by name.
CComPtr<IVarnoXBProperty> FtpServiceProperty(IVarnoCasperon* application, const char16_t* name) {
    // Each step runs only if the one before gave an object. A call that succeeds but yields null
    // therefore falls through to the final test and becomes E_FAIL, so the caller gets a usable
    // property or an exception.
    CComPtr<IVarnoXBServices> services;
    throwIfFailed(application->get_Services(&services));
    CComPtr<IVarnoXBService> service;
    if (services)
        throwIfFailed(services->get_Item(CComVariant(u"ftp"), &service));
    CComPtr<IVarnoXBProperties> properties;
    if (service)
        throwIfFailed(service->get_Properties(&properties));
    CComPtr<IVarnoXBProperty> property;
    if (properties)
        throwIfFailed(properties->get_Item(CComVariant(name), &property));
    if (!property)
        throw ComError(E_FAIL);
    return property;
}

std::string TextOf(const VARIANT& value) {
    // bstrVal is a member of a union and is valid only for VT_BSTR. A property that was never
    // given a text, for example an empty variant, ends as a type mismatch.
    if (value.vt != VT_BSTR)
        throw ComError(DISP_E_TYPEMISMATCH);
    return tessaly::com::toUtf8(tessaly::com::view(value.bstrVal));
}

} // namespace

// The common work for both recorded values: the name selects the property, and current is called
// only when an update is wanted. ComError does not leave this method.
bool CQuarrineApp::UpdatePreviousValue(const char16_t* name, std::string (*current)(), bool update,
                                       std::string& stored) {
    try {
        const CComPtr<IVarnoCasperon> application = GetCasperon();
        if (!application)
            return false;
        const CComPtr<IVarnoXBProperty> property = FtpServiceProperty(application, name);
        CComVariant value;
        throwIfFailed(property->get_Value(&value));
        const std::string recorded = TextOf(value);
        // Reading alone ends here, without asking for the present value.
        if (!update) {
            stored = recorded;
            return true;
        }
        const std::string now = current();
        if (now == recorded || now == kLoopback)
            return false;
        throwIfFailed(property->put_Value(CComVariant(CComBSTR(std::string_view(now)))));
        // Assigned after the write has succeeded, so a failed write leaves the caller's string
        // untouched.
        stored = now;
        return true;
    } catch (const ComError&) {
        return false;
    }
}

bool CQuarrineApp::UpdatePrevNetworkId(bool update, std::string& stored) {
    // GetNetworkID has the plain function signature that current requires.
    return UpdatePreviousValue(u"prevnetworkid", &GetNetworkID, update, stored);
}

bool CQuarrineApp::UpdatePrevHostIp(bool update, std::string& stored) {
    return UpdatePreviousValue(u"prevhostip", &tessaly::ftp::CQuarrine::GetHostIP, update, stored);
}

} // namespace quarrine
