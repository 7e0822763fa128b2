/*
 * Carries out the change rules of a copier profile in two halves, one before and one after a
 * property changes. The first half refuses the change or, for the link, prepares an embedded copy
 * of the linked local profile and keeps it in unlink_. The second half swaps that copy in, renews
 * the directory tokens and marks the profile as changed. An unlink therefore needs the first half
 * to have succeeded on the same object before the second runs.
 */
#include "profile/copier_profile.h"

#include "dom/dom_steps.h"
#include "scan_directory/fix_directory_token.h"

namespace ulvenic {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

constexpr char16_t kLinkValue[] = u"properties/property[@name='link']/value";

// The opcode an unlinked profile's embedded copy takes, from the linked profile's: NOOP and UPDATE give
// UPDATE, ADD stays ADD, and DELETE gives the NOOP of a copy that is not saved to the copier.
const char16_t* UnlinkedOpcode(std::u16string_view old) {
    if (old == u"ADD")
        return u"ADD";
    if (old == u"DELETE")
        return u"NOOP";
    // Any other text, an empty opcode included, also ends here and gives UPDATE.
    return u"UPDATE";
}

} // namespace

bool CVarnoXBCopierProfile::FixOwnDirectoryToken(std::u16string_view name) {
    const CComPtr<IXMLDOMElement> element = FoundElement();
    return element && FixDirectoryToken(element, name);
}

void CVarnoXBCopierProfile::OnProfileChanged() {
    if (const CComPtr<IXMLDOMElement> element = FoundElement())
        MarkNodeUpdated(element);
}

CComPtr<IVarnoXBCopierProfilesInternal> CVarnoXBCopierProfile::Collection() {
    CComPtr<IUnknown> parent;
    if (this->GetParentObject(IID_IUnknown, reinterpret_cast<void**>(&parent)) != S_OK || !parent)
        return nullptr;
    // Null stands only for a missing parent; a parent that lacks either interface throws instead.
    CComPtr<IVarnoXBProfiles> profiles;
    throwIfFailed(parent->QueryInterface(&profiles));
    CComPtr<IVarnoXBCopierProfilesInternal> internal;
    throwIfFailed(parent->QueryInterface(&internal));
    return internal;
}

bool CVarnoXBCopierProfile::CacheLinkedProfile() {
    // Cleared first, so that a failure further down cannot leave the copy of an earlier unlink in
    // place.
    unlink_ = {};
    CComPtr<IVarnoXBProperties> properties;
    throwIfFailed(get_Properties(&properties));
    CComPtr<IVarnoXBProperty> link;
    throwIfFailed(properties->get_Item(CComVariant(u"link"), &link));
    CComVariant value;
    throwIfFailed(link->get_Value(&value));
    if (value.vt != VT_DISPATCH || !value.pdispVal)
        throw ComError(TLB_QVR_E_XML_ERR);
    throwIfFailed(value.pdispVal->QueryInterface(&unlink_.local));
    return true;
}

HRESULT CVarnoXBCopierProfile::BeforeUnlink(const VARIANT& value) {
    // The link can only be emptied here: a value with any of its 64 data bits set is refused
    // before the document is read.
    if (value.llVal != 0)
        return Reporter::ReportError(E_INVALIDARG);
    const CComPtr<IXMLDOMNode> element = Element();
    if (!IsLinkedProperty(element, u""))
        return Reporter::ReportError(TLB_QVR_E_UNLINK_NONLINK);
    CacheLinkedProfile();
    // The embedded copy is made now, so that a copy that cannot be made leaves the link as it is.
    const CComPtr<IVarnoXBCopierProfilesInternal> collection = Collection();
    if (!collection)
        throw ComError(E_UNEXPECTED);
    const CComBSTR name = ProfileAttribute(element, u"name");
    throwIfFailed(collection->MakeEmbeddedCopy(unlink_.local, name, &unlink_.element, &unlink_.flow));
    // Copied while the value still names the local profile; CompleteUnlink puts it back if the
    // replacement fails.
    unlink_.linkValue = CopyOf(SelectRequired(element, kLinkValue), true);
    return S_OK;
}

HRESULT CVarnoXBCopierProfile::OnBeforePropertyChange(BSTR name, const VARIANT& value) {
    const std::u16string_view property = tessaly::com::view(name);
    return QVR::CatchHResult([&] {
        if (property == u"link") {
            const HRESULT hr = BeforeUnlink(value);
            if (FAILED(hr))
                unlink_ = {};
            return hr;
        }
        if (IsLinkedProperty(Element(), property))
            return static_cast<HRESULT>(TLB_QVR_E_PROPLINKED);
        return AnswerCheck(CheckProperty(property, this->m_spDocument, value));
    });
}

bool CVarnoXBCopierProfile::CompleteUnlink() {
    // Moved out before any step that can fail, so that however this ends, a prepared copy serves
    // one attempt only.
    Unlink unlink = std::move(unlink_);
    unlink_ = {};
    const CComPtr<IVarnoXBCopierProfilesInternal> collection = Collection();
    if (!collection)
        return false;
    const CComPtr<IXMLDOMNode> element = Element();
    // Without a prepared copy there is nothing to put in place, as when no BeforeUnlink came
    // first.
    if (!unlink.element)
        throw ComError(E_UNEXPECTED);
    const CComBSTR name = ProfileAttribute(element, u"name");
    CComPtr<IXMLDOMElement> copy;
    throwIfFailed(unlink.element->QueryInterface(&copy));
    // The copy's opcode must be set before the swap, while this profile's own can still be read: a
    // NOOP profile, for example, gives a copy with UPDATE.
    SetAttribute(copy, "opcode",
                 tessaly::com::toUtf8(UnlinkedOpcode(ProfileAttribute(element, u"opcode").view())));
    const HRESULT hr = collection->ReplaceByEmbedded(name, unlink.element, unlink.flow);
    if (FAILED(hr)) {
        // The link goes back to the local profile it named.
        CComPtr<IXMLDOMNode> emptied = Select(element, kLinkValue), parent, replaced;
        // The outcome of this step is not looked at, so that the caller gets the failure of the
        // replacement itself.
        if (emptied && SUCCEEDED(emptied->get_parentNode(&parent)) && parent)
            parent->replaceChild(unlink.linkValue, emptied, &replaced);
        throw ComError(hr);
    }
    return true;
}

HRESULT CVarnoXBCopierProfile::OnAfterPropertyChange(BSTR name, const VARIANT&) {
    const std::u16string_view property = tessaly::com::view(name);
    const HRESULT hr = QVR::CatchHResult([&] {
        if (property == u"link") {
            if (!CompleteUnlink())
                return E_UNEXPECTED;
            // After an unlink, a token that cannot be fixed does not fail the change, unlike a
            // direct change of flow or hostid below.
            FixOwnDirectoryToken(u"flow");
            FixOwnDirectoryToken(u"hostid");
        } else if (property == u"flow" || property == u"hostid") {
            if (!FixOwnDirectoryToken(property))
                return Reporter::ReportError(TLB_QVR_E_INVALID_DIRECTORY_STRING);
        }
        // Reached for properties without a branch above too, so any change that gets this far
        // marks the profile.
        OnProfileChanged();
        return S_OK;
    });
    // The directory failure was already reported where it arose, and E_UNEXPECTED is answered
    // without a report; other failures are reported here.
    if (FAILED(hr) && hr != E_UNEXPECTED && hr != TLB_QVR_E_INVALID_DIRECTORY_STRING)
        Reporter::ReportError(hr);
    return hr;
}

} // namespace ulvenic
