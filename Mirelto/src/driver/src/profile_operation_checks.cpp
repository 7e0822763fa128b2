// The checks every driver runs before it saves or deletes the copier's profiles, and the profile lookup
// of the completions.
#include "driver/copier_core.h"
#include "xml/xpath_literal.h"

namespace QVR {

using tessaly::com::throwIfFailed;

HRESULT CCopierCore::SaveProfilesToStorage(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                           LONG* cookie) {
    return CheckProfileOperation(true, storage, profileName, async, cookie);
}

HRESULT CCopierCore::DeleteProfilesFromMFP(VARIANT storage, BSTR profileName, VARIANT_BOOL async,
                                           LONG* cookie) {
    return CheckProfileOperation(false, storage, profileName, async, cookie);
}

// S_OK means that the checks passed and the host addressing was applied; no profile is stored or
// deleted here. The order of the checks decides which error a caller sees when several apply.
HRESULT CCopierCore::CheckProfileOperation(bool save, const VARIANT& storage, BSTR profileName,
                                           VARIANT_BOOL async, LONG* cookie) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return ReportErrorRet(TLB_QVR_E_INVALID_OBJECT_COPIER, TLB_QVR_E_INVALIDOBJ);
    if (IsSendInProgress())
        return ReportErrorRet(TLB_QVR_E_OUTSTANDING_ASYNC_OP, S_FALSE);
    // VT_ERROR is how Automation passes an omitted optional argument.
    if (storage.vt != VT_EMPTY && storage.vt != VT_ERROR)
        return E_INVALIDARG;
    if (async == VARIANT_TRUE && !cookie)
        return E_POINTER;
    // The refusals above leave the cookie untouched; from here on it is 0 whatever the result.
    if (cookie)
        *cookie = 0;
    return CatchHResult([&] {
        // A null or empty name has length 0 and skips the lookup; a delete does not check the name
        // at all.
        if (save && SysStringLen(profileName) != 0 && !FindPendingProfile(tessaly::com::view(profileName)))
            return E_INVALIDARG;
        // With nothing to do, S_FALSE leaves before the addressing is touched.
        if ((save ? CountModifiedProfiles() : CountProfilesOnCopier()) == 0)
            return S_FALSE;
        if (ReadChildText(copier, "profilescorrected") == "true")
            ReapplyHostAddressingMode();
        else
            ApplyHostAddressing();
        return S_OK;
    });
}

// Gives null without a copier element or a match. Quoting the name as an XPath literal keeps an
// apostrophe or quotation mark in it from ending the predicate early.
CComPtr<IXMLDOMNode> CCopierCore::FindProfileByName(std::u16string_view name) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return nullptr;
    CComPtr<IXMLDOMNode> profile;
    throwIfFailed(copier->selectSingleNode(
        CComBSTR(u"profiles/profile[@name=" + tessaly::xml::quoteXPathLiteral(name) + u"]"), &profile));
    return profile;
}

} // namespace QVR
