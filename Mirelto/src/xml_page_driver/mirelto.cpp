/*
 * Binds a driver object to its copier element and takes that binding down again. OnConstruct wraps
 * the element, and InitFromDescription then loads the description page, derives the help page and
 * the logon property from it, reads the DNS settings and creates the message window; Init runs
 * only once all of that has succeeded. OnRelease ends the sender before it destroys the window
 * that posted starts and completions go to. The remaining methods forward to the framework's hooks
 * or give fixed answers.
 */
#include "xml_page_driver/mirelto.h"

#include "com/comvariant.h"
#include "framework/locale.h"
#include "messaging/xml_property_helpers.h"
#include "os/resource_module.h"

namespace mirelto {

// The 1 selects ALT_MSG_MAP(1), the map that holds the save, delete and start messages.
CMirelto::CMirelto() : m_wndMessage(this, 1) {}

CMirelto::~CMirelto() = default;

HRESULT CMirelto::GetProfilesFromStorage(VARIANT, QvrProfileType, IVarnoXBPropertyBag*, VARIANT_BOOL, LONG*) {
    return E_NOTIMPL;
}

HRESULT CMirelto::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

HRESULT CMirelto::OnBeforeChange(BSTR name, VARIANT value) {
    return OnBeforePropertyChange(name, value);
}

HRESULT CMirelto::OnAfterChange(BSTR name, VARIANT value) {
    return OnAfterPropertyChange(name, value);
}

BOOL CMirelto::OnLoadHook() {
    LoadHostAddressingMode();
    return TRUE;
}

HRESULT CMirelto::OnConstruct() {
    try {
        m_pCopierNode = std::make_unique<QVR::CXML>(m_spDocument, m_bstrPath.utf8());
    } catch (const std::exception&) {
        return E_UNEXPECTED;
    }
    if (!InitFromDescription())
        return E_UNEXPECTED;
    return Init();
}

void CMirelto::OnRelease() {
    ReleaseSender();
    Term();
    m_spDescription.Release();
    // The handle is read while the window still exists, because ForgetPostedMessages needs it
    // after DestroyWindow.
    const HWND window = MessageWindow();
    m_wndMessage.DestroyWindow();
    m_postedStarts.Forget();
    QVR::ForgetPostedMessages(window);
}

BOOL CMirelto::InitFromDescription() {
    if (!PrepareCopierNode())
        return FALSE;
    try {
        if (!LoadDescriptionDocument()) {
            // Without a page no log-in can be read from it, so the property is written as false
            // before the binding fails.
            SetLogonProperty(false);
            return FALSE;
        }
        if (!GetHelpUrl())
            return FALSE;
        SetLogonProperty(HasFtpLoginUser());
    } catch (const std::exception&) {
        return FALSE;
    }
    ReadDnsSettings(FALSE);
    return CreateMessageWindow();
}

void CMirelto::SetLogonProperty(bool required) {
    QVR::ParsePropertyElement(EnsurePropertiesElement(), CComVariant(required), "non-anonymous_logon", 0, 0,
                              0, true);
}

BOOL CMirelto::CreateMessageWindow() {
    return m_wndMessage.Create() != nullptr;
}

HRESULT CMirelto::FireCopierEvent(LONG eventId, VARIANT* args, LONG count) {
    // Cancel holds m_lCancel at 1 around its call on the sender, so an event fired from inside
    // that call passes true here.
    return FireByEventId(eventId, args, count, m_lCancel.load() != 0);
}

void CMirelto::GetCopierImageName(std::string& name) {
    name = "COPIER_IMAGE";
}

std::string CMirelto::GetModuleInstance() {
    return tessaly::os::currentModuleFileName();
}

const tessaly::os::ModuleResources& CMirelto::GetResourceInstance() {
    return QVR::ModuleLocale().Resources();
}

} // namespace mirelto
