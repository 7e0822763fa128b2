/*
 * Binds the driver to a copier element: the device information comes first, because the help page,
 * logon, DNS and HTTPS properties are read from it.
 */
#include "driver/cpr_mfpif.h"

#include "com/comvariant.h"
#include "messaging/xml_property_helpers.h"
#include "soaproutines/soap_query.h"

namespace ondrisk {

CCprMfpif::CCprMfpif() : m_soapCacheValidity(QVR::GetSoapCacheValidity()) {}

CCprMfpif::~CCprMfpif() = default;

HRESULT CCprMfpif::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    *clsid = CLSID_CprMfpif;
    return S_OK;
}

BOOL CCprMfpif::InitFromDescription() {
    if (!PrepareCopierNode())
        return FALSE;
    // The result is ignored: without an answer HTTPS is written as off with port 80, and the
    // binding goes on.
    if (!m_spDeviceInfo)
        LoadDeviceInformation();
    if (!GetHelpUrl())
        return FALSE;
    try {
        QVR::ParsePropertyElement(EnsurePropertiesElement(), CComVariant(HasProfileFtpUserParam()),
                                  "non-anonymous_logon", 0, 0, 0, true);
    } catch (const std::exception&) {
        return FALSE;
    }
    ReadDnsSettings(FALSE);
    WriteHttpsEnabledProperty();
    WriteHttpsPortProperty();
    return CreateMessageWindow();
}

} // namespace ondrisk
