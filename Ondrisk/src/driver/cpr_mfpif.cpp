#include "driver/cpr_mfpif.h"

#include "com/comvariant.h"
#include "framework/locale.h"
#include "messaging/xml_property_helpers.h"
#include "os/resource_module.h"
#include "soaproutines/soap_query.h"

namespace ondrisk {

CCprMfpif::CCprMfpif() : m_soapCacheValidity(QVR::GetSoapCacheValidity()), m_wndMessage(this, 1) {}

CCprMfpif::~CCprMfpif() = default;

HRESULT CCprMfpif::GetProfilesFromStorage(VARIANT, QvrProfileType, IVarnoXBPropertyBag*, VARIANT_BOOL,
                                          LONG*) {
    return E_NOTIMPL;
}

HRESULT CCprMfpif::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

HRESULT CCprMfpif::OnBeforeChange(BSTR name, VARIANT value) {
    return OnBeforePropertyChange(name, value);
}

HRESULT CCprMfpif::OnAfterChange(BSTR name, VARIANT value) {
    return OnAfterPropertyChange(name, value);
}

BOOL CCprMfpif::OnLoadHook() {
    LoadHostAddressingMode();
    return TRUE;
}

HRESULT CCprMfpif::OnConstruct() {
    try {
        m_pCopierNode = std::make_unique<QVR::CXML>(m_spDocument, m_bstrPath.utf8());
    } catch (const std::exception&) {
        return E_UNEXPECTED;
    }
    if (!InitFromDeviceInformation())
        return E_UNEXPECTED;
    return Init();
}

void CCprMfpif::OnRelease() {
    Term();
    ReleaseSender();
    m_wndMessage.DestroyWindow();
}

bool CCprMfpif::InitFromDeviceInformation() {
    if (!PrepareCopierNode())
        return false;
    if (!m_spDeviceInfo)
        LoadDeviceInformation();
    if (!GetHelpUrl())
        return false;
    try {
        QVR::ParsePropertyElement(EnsurePropertiesElement(), CComVariant(HasProfileFtpUserParam()),
                                  "non-anonymous_logon", 0, 0, 0, true);
    } catch (const std::exception&) {
        return false;
    }
    ReadDnsSettings(FALSE);
    WriteHttpsEnabledProperty();
    WriteHttpsPortProperty();
    return CreateMessageWindow();
}

bool CCprMfpif::CreateMessageWindow() {
    return m_wndMessage.Create() != nullptr;
}

HRESULT CCprMfpif::FireCopierEvent(LONG eventId, VARIANT* args, LONG count) {
    return FireByEventId(eventId, args, count, m_lCancel.load() != 0);
}

void CCprMfpif::GetCopierImageName(std::string& name) {
    name = "COPIER_IMAGE";
}

std::string CCprMfpif::GetModuleInstance() {
    return tessaly::os::currentModuleFileName();
}

const tessaly::os::ModuleResources& CCprMfpif::GetResourceInstance() {
    return QVR::ModuleLocale().Resources();
}

} // namespace ondrisk
