// CCprMfpif's report of a failed profile (its text and help reference), the report of a copier whose
// device information cannot be had, and the copier description hook.
#include <optional>

#include "com/comerror.h"
#include "driver/cpr_mfpif.h"
#include "framework/attributes.h"
#include "messaging/mfp_msg_bldr.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"

namespace ondrisk {

using tessaly::com::throwIfFailed;

namespace {

CComVariant Int4(LONG value) {
    return CComVariant(static_cast<int>(value));
}

// The profile's name attribute; none when it has none.
std::optional<CComBSTR> NameOf(IXMLDOMNode* profile) {
    const CComQIPtr<IXMLDOMElement> element(profile);
    CComVariant name;
    if (!element || element->getAttribute(CComBSTR(u"name"), &name) != S_OK || name.vt != VT_BSTR)
        return std::nullopt;
    return CComBSTR(name.bstrVal);
}

} // namespace

std::string CCprMfpif::GetFailureText(const QVR::CMFPMsg& message) {
    const LONG code = message.GetResultCode();
    const std::string entryText = message.GetErrorText().utf8();
    // The copier's own text wins when it says something and the code is not negative. Otherwise
    // the HTTP text is looked up, and if that is empty the entry's text is returned after all,
    // even "Unknown".
    if (entryText != "Unknown" && code >= 0)
        return entryText;
    const std::string text = GetHttpErrorText(static_cast<DWORD>(code));
    return text.empty() ? entryText : text;
}

std::string CCprMfpif::GetErrorHelpReference(const QVR::CMFPMsg& message) {
    if (message.GetResultSource() != 2)
        return {};
    const LONG code = message.GetResultCode();
    std::string help = GetHelpPageUrl();
    // The code joins the query the page may already have: for code 12, "help.html" becomes
    // "help.html?error=12" and "help.html?lang=en" becomes "help.html?lang=en&error=12".
    if (code > 0 && help.find("html") != std::string::npos)
        help += (help.find('?') == std::string::npos ? "?error=" : "&error=") + std::to_string(code);
    return help;
}

void CCprMfpif::FailProfilesUnreachable(IXMLDOMNode* profiles, bool save) {
    // The opcode passed is the one that SelectProfilesForSave or SelectProfilesForDelete leaves
    // out of its count.
    const CComPtr<IXMLDOMNodeList> pending = QVR::CMFPMsgBldr::SelectDesktopProfiles(
        profiles, save ? qvrProfileOpcode_Noop : qvrProfileOpcode_Add, true);
    std::string text;
    FormatModuleMessage(GetModuleInstance(), static_cast<DWORD>(TLB_QVR_E_HTTPCOMMFAIL), text);
    LONG total = 0;
    if (pending)
        throwIfFailed(pending->get_length(&total));
    for (LONG i = 0; i < total; ++i) {
        CComPtr<IXMLDOMNode> copied;
        throwIfFailed(pending->get_item(i, &copied));
        const std::optional<CComBSTR> named = NameOf(copied);
        if (!named)
            continue; // counted, not reported
        const CComBSTR& name = *named;
        // The position comes from the list, so unnamed profiles leave gaps: with three pending and
        // the second unnamed, the events say 1 of 3 and 3 of 3.
        CComVariant progress[] = {CComVariant(name), Int4(i + 1), Int4(total), Int4(0)};
        FireCopierEvent(7, progress, 4);
        // The error attributes go on the profile found by name, not on the list's node. When none
        // is found, the error event below is still fired.
        if (const CComPtr<IXMLDOMNode> profile = FindProfileByName(name.view())) {
            QVR::SetNodeAttribute(profile, "save_err_nb",
                                  std::to_string(static_cast<LONG>(TLB_QVR_E_HTTPCOMMFAIL)));
            QVR::SetNodeAttribute(profile, "save_err_txt", text);
        }
        FireProfileError(name, text, TLB_QVR_E_HTTPCOMMFAIL, {});
    }
    // Fired once after the loop, also when no profile was pending.
    FireSaveComplete(0);
}

void CCprMfpif::LoadCopierDescription(ValidationRecord* record) {
    CCopierCore::LoadCopierDescription(record);
    // The base class has done its part by now; without a record there is nothing to store and the
    // properties stay as they are.
    if (!record)
        return;
    try {
        StoreDescriptionRecord(*record);
        // Comes before the HTTPS property because it loads the device information when there is
        // none, while WriteHttpsEnabledProperty just reads what is held.
        ReadDnsSettings(FALSE);
        WriteHttpsEnabledProperty();
    } catch (const std::exception&) {
    }
}

} // namespace ondrisk
