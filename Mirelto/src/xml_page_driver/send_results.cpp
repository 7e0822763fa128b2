// CMirelto's completion of one profile's request: its outcome written into the copier's profile element,
// then its events, and after the last profile the end of the operation.
#include "com/guidtext.h"
#include "errors/error_object.h"
#include "framework/attributes.h"
#include "messaging/operation_keywords.h"
#include "xml_page_driver/mirelto.h"

namespace mirelto {

using tessaly::com::throwIfFailed;

namespace {

// The copier's answer to a request for a profile it does not hold.
constexpr LONG kProfileUnknown = 900;

CComVariant Int4(LONG value) {
    return CComVariant(static_cast<int>(value));
}

} // namespace

void CMirelto::OnSendComplete(QVR::CMFPMsg& message) {
    Complete(message, false);
}

void CMirelto::OnDeleteComplete(QVR::CMFPMsg& message) {
    Complete(message, true);
}

// Each profile fires event 7 for progress, then 6 for success or 9 for failure; the last one is
// followed by 10, the complete event.
void CMirelto::Complete(QVR::CMFPMsg& message, bool deleting) {
    const CComBSTR name = message.GetProfileName();
    // For the second of three profiles the arguments are its name, 2, 3 and the operation's
    // cookie.
    CComVariant progress[] = {CComVariant(name), Int4(message.GetSequence()), Int4(message.GetTotal()),
                              Int4(m_lCookie)};
    FireCopierEvent(7, progress, 4);
    if (message.GetResultCode() == 0 || IsAcceptedFailure(message))
        SaveSucceeded(message, deleting);
    else
        SendFailed(message);
    // The flag is cleared before the event fires, so SendProfiles does not report the end a second
    // time after a synchronous Send. During Cancel the complete event is held back.
    if (message.GetSequence() == message.GetTotal() && m_lCancel.load() == 0) {
        m_bRunning = false;
        FireSaveComplete(m_lCookie);
    }
}

bool CMirelto::IsAcceptedFailure(const QVR::CMFPMsg& message) {
    // Deleting a profile that the copier does not hold has reached its goal, so 900 counts as
    // success there. For an update the same code goes to SendFailed.
    return message.GetResultCode() == kProfileUnknown && message.GetOperation() == qvrProfileOpcode_Del;
}

void CMirelto::SaveSucceeded(QVR::CMFPMsg& message, bool deleting) {
    const CComBSTR name = message.GetProfileName();
    try {
        if (const CComPtr<IXMLDOMNode> profile = FindProfileByName(name.view())) {
            // The message's own operation decides this, not the deleting flag: a save can also
            // carry a pending removal, and the element leaves the document once the copier has
            // accepted it.
            if (message.GetOperation() == qvrProfileOpcode_Del) {
                CComPtr<IXMLDOMNode> parent, removed;
                throwIfFailed(profile->get_parentNode(&parent));
                throwIfFailed(parent->removeChild(profile, &removed));
            } else {
                // A profile a delete removed from the copier is added again by the next save.
                QVR::SetNodeAttribute(
                    profile, "opcode",
                    QVR::GetOperationName(deleting ? qvrProfileOpcode_Add : qvrProfileOpcode_Noop));
                // Clears the error that an earlier failed attempt may have left on the profile.
                QVR::SetNodeAttribute(profile, "save_err_nb", "");
                QVR::SetNodeAttribute(profile, "save_err_txt", "");
                if (!deleting)
                    OnProfileAccepted(profile, message);
            }
        }
    } catch (const std::exception&) {
    }
    // This fires even when the profile was not found or the document could not be updated, because
    // the copier has accepted the request by then.
    CComVariant saved[] = {CComVariant(name), Int4(message.GetOperation()), Int4(m_lCookie)};
    FireCopierEvent(6, saved, 3);
}

void CMirelto::SendFailed(QVR::CMFPMsg& message) {
    const CComBSTR name = message.GetProfileName();
    const LONG code = message.GetResultCode();
    // Text and help reference are worked out first, since the event needs them even if writing to
    // the document fails.
    const std::string text = GetFailureText(message);
    const std::string help = GetErrorHelpReference(message);
    try {
        if (const CComPtr<IXMLDOMNode> profile = FindProfileByName(name.view())) {
            QVR::SetNodeAttribute(profile, "save_err_nb", std::to_string(code));
            QVR::SetNodeAttribute(profile, "save_err_txt", text);
            // The copier no longer knows the profile: the next save adds it again.
            if (message.GetOperation() == qvrProfileOpcode_Upd && code == kProfileUnknown)
                QVR::SetNodeAttribute(profile, "opcode", QVR::GetOperationName(qvrProfileOpcode_Add));
        }
    } catch (const std::exception&) {
    }
    FireProfileError(name, text, code, help);
}

std::string CMirelto::GetFailureText(const QVR::CMFPMsg& message) {
    const LONG code = message.GetResultCode();
    const std::string entryText = message.GetErrorText().utf8();
    // The copier's own text comes first, unless it is empty or "Unknown" or the code is negative.
    // After it come the HTTP error text and the module's message for the code.
    std::string text = entryText != "Unknown" && !entryText.empty() && code >= 0 ? entryText : std::string();
    if (text.empty())
        text = GetHttpErrorText(static_cast<DWORD>(code));
    if (text.empty())
        FormatModuleMessage(GetModuleInstance(), static_cast<DWORD>(code), text);
    if (text.empty())
        text = entryText.empty() ? "copier setting status " + std::to_string(code) : entryText;
    return text;
}

std::string CMirelto::GetErrorHelpReference(const QVR::CMFPMsg& message) {
    // Only results of source 2 get a help reference; others return an empty one.
    if (message.GetResultSource() != 2)
        return {};
    const LONG code = message.GetResultCode();
    std::string help = GetHelpPageUrl();
    // With a layout version above 0, code 12 adds "#12" to the help page's address. Codes below 1
    // get the page without an anchor.
    if (GetHalvernVersion() > 0 && code >= 1)
        help += "#" + std::to_string(code);
    return help;
}

void CMirelto::FireProfileError(const CComBSTR& name, const std::string& text, LONG code,
                                const std::string& help) {
    CComPtr<IVarnoXBError> object;
    // Attach takes over the reference that the creation returned, without adding another.
    object.Attach(QVR::CreateVarnoXBError(&m_clsidDriver, text.c_str(), &IID_IVarnoXBCopier, code));
    if (object)
        object->RecordErr(CComBSTR(std::string_view(text)), code,
                          CComBSTR(std::string_view(tessaly::com::formatGuid(IID_IVarnoXBCopier))),
                          CComBSTR(std::string_view(tessaly::com::formatGuid(m_clsidDriver))),
                          CComBSTR(std::string_view(help)));
    CComVariant error;
    if (object) {
        error.vt = VT_DISPATCH;
        error.pdispVal = object;
        // The variant releases its reference when it is destroyed, and so does the smart pointer,
        // so the variant needs one of its own. Without an error object the event still fires, with
        // an empty variant.
        error.pdispVal->AddRef();
    }
    CComVariant failed[] = {CComVariant(name), error};
    FireCopierEvent(9, failed, 2);
}

} // namespace mirelto
