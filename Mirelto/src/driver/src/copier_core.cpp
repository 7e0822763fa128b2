/*
 * Gives copier drivers their common base behaviour on top of the copier's element in the document.
 * CopierElement finds that element afresh on each call and yields null once it has left the
 * document. Preparation, logon, events and property reading build on it or on WithCopier, with
 * GetClassID and GetApplication supplied by the concrete driver.
 */
#include "driver/copier_core.h"

#include "com/comvariant.h"
#include "com/guidtext.h"
#include "driver/copier_description.h"
#include "driver/property_template.h"
#include "errors/messages.h"
#include "framework/attributes.h"

namespace QVR {

CCopierCore::CCopierCore() = default;

CCopierCore::~CCopierCore() = default;

CComPtr<IXMLDOMNode> CCopierCore::CopierElement() const {
    if (!m_pCopierNode)
        return nullptr;
    CComPtr<IXMLDOMNode> copier;
    try {
        copier = m_pCopierNode->GetCurrentNode();
    } catch (const std::exception&) {
        return nullptr;
    }
    // An element taken out of its document still selects itself.
    for (CComPtr<IXMLDOMNode> node = copier; node;) {
        DOMNodeType type = NODE_INVALID;
        if (FAILED(node->get_nodeType(&type)))
            return nullptr;
        if (type == NODE_DOCUMENT)
            return copier;
        CComPtr<IXMLDOMNode> parent;
        if (FAILED(node->get_parentNode(&parent)))
            return nullptr;
        node = parent;
    }
    return nullptr;
}

std::u16string CCopierCore::ChildPath(std::u16string_view child) const {
    const std::string path = m_pCopierNode ? m_pCopierNode->GetPath() : std::string();
    std::u16string joined = tessaly::com::toUtf16(path);
    // Without a path the child stands alone; path "a/b" and child "profiles" give "a/b/profiles".
    if (!joined.empty())
        joined += u'/';
    joined += child;
    return joined;
}

CLSID CCopierCore::ReportingClass() {
    CLSID clsid{};
    // A failed call may have left the value partly written, so it is reset.
    if (FAILED(GetClassID(&clsid)))
        clsid = GUID_NULL;
    return clsid;
}

HRESULT CCopierCore::InterfaceSupportsErrorInfo(REFIID riid) {
    for (const IID* iid : {&IID_IVarnoXBCopier, &IID__IVarnoXBInternalCopierEvents, &IID_IPersist,
                           &IID_IVarnoXBCopierInternal, &IID_IBusy, &IID_IVarnoXBNotify})
        if (riid == *iid)
            return S_OK;
    return S_FALSE;
}

bool CCopierCore::PrepareCopierNode() {
    CComBSTR ip;
    // The address is not used, only whether get_ip succeeds. The class is kept in m_clsidDriver as
    // a side effect.
    if (FAILED(get_ip(&ip)) || FAILED(GetClassID(&m_clsidDriver)))
        return false;
    try {
        EnsureProfilesElement();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CCopierCore::LoadCopierDescription(ValidationRecord* record) {
    if (!record)
        return;
    try {
        // The description is optional: a failure is swallowed, and properties written before it
        // remain.
        WriteDescriptionProperties(EnsurePropertiesElement(), *record);
    } catch (const std::exception&) {
    }
}

HRESULT CCopierCore::FireProfileEvent(LONG type, BSTR profileName) {
    if (SysStringLen(profileName) == 0 || type < 1 || type > 3)
        return E_INVALIDARG;
    CComVariant name(profileName);
    // The variant holds its own copy of the name; a null string here means that the allocation
    // failed.
    if (!name.bstrVal)
        return E_OUTOFMEMORY;
    return FireCopierEvent(type, &name, 1);
}

HRESULT CCopierCore::get_LogonRequired(BSTR, VARIANT_BOOL* required) {
    if (!required)
        return E_POINTER;
    *required = VARIANT_FALSE;
    return WithCopier([](IXMLDOMNode*) { return S_OK; });
}

HRESULT CCopierCore::Logon(BSTR user, BSTR) {
    return WithCopier(
        [&](IXMLDOMNode*) { return CheckLogonUser(CComBSTR(tessaly::com::view(user)).utf8()); });
}

// No user gets through in this base: "user" and "admin", compared exactly, give E_NOTIMPL, and any
// other name, "Admin" included, gives E_INVALIDARG.
HRESULT CCopierCore::CheckLogonUser(const std::string& user) {
    if (user == "user" || user == "admin")
        return ReportErrorRet(TLB_QVR_E_USER_NOT_IMPL, E_NOTIMPL);
    return ReportErrorRet(TLB_QVR_E_INVALIDUSER, E_INVALIDARG);
}

std::string CCopierCore::GetHelpPageUrl() {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    return "http://" + GetIPAddressString() + "/" + GetAttributeValue(copier, "helppage");
}

std::string CCopierCore::GetHttpErrorText(DWORD code) {
    return FormatMessageFromModules(static_cast<HRESULT>(code), {}).value_or(std::string());
}

CComVariant CCopierCore::ReadPropertyValue(IXMLDOMNode* property, QvrPropType* type) {
    // Only the type is asked for besides the value. The last argument is the parent and context
    // node an OBJECT value needs.
    return ParsePropertyTemplate(property, nullptr, nullptr, nullptr, type,
                                 {Self(), m_pCopierNode ? m_pCopierNode->GetNode() : nullptr});
}

} // namespace QVR
