/*
 * Checks changes of a local profile and carries them over to the copier profiles linked to it.
 * These are looked up by this profile's name at each change, so no list of them is kept here.
 */
#include "profile/local_profile.h"

#include "scan_directory/fix_directory_token.h"

namespace ulvenic {

CComBSTR CVarnoXBLocalProfile::NameOrEmpty() {
    CComBSTR name;
    if (FAILED(get_Name(&name)) || !name)
        return CComBSTR(u"");
    return name;
}

HRESULT CVarnoXBLocalProfile::OnBeforePropertyChange(BSTR name, const VARIANT& value) {
    const std::u16string_view property = tessaly::com::view(name);
    // A property without a check is refused at once, with no report.
    if (!IsCheckedProperty(property))
        return E_INVALIDARG;
    return QVR::CatchHResult([&] { return AnswerCheck(CheckProperty(property, this->m_spDocument, value)); });
}

HRESULT CVarnoXBLocalProfile::OnAfterPropertyChange(BSTR name, const VARIANT&) {
    const std::u16string_view property = tessaly::com::view(name);
    return QVR::CatchHResult([&] {
        if (property == u"flow" || property == u"transfer_service") {
            if (!RefreshLinkedDirectories())
                return Reporter::ReportError(TLB_QVR_E_INVALID_DIRECTORY_STRING);
            // Marking comes after the rewrite, so a rewrite that throws leaves the opcodes as they
            // were.
            OnProfileChanged();
        } else if (property == u"initial") {
            OnProfileChanged();
        }
        // A changed transfer_service_user gets here without touching the linked profiles.
        return S_OK;
    });
}

void CVarnoXBLocalProfile::OnProfileChanged() {
    // The node set is selected afresh with the current name; a DOM failure throws to the caller's
    // CatchHResult.
    ForEachSelectedNode(this->m_spDocument, LinkedCopierProfiles(NameOrEmpty().view()), MarkNodeUpdated);
}

bool CVarnoXBLocalProfile::RefreshLinkedDirectories() {
    ForEachSelectedNode(this->m_spDocument, LinkedCopierProfiles(NameOrEmpty().view()),
                        [](IXMLDOMNode* node) {
                            FixDirectoryToken(node, u"flow");
                            FixDirectoryToken(node, u"hostid");
                        });
    return true;
}

} // namespace ulvenic
