// CCprMfpif's completion of one profile's request: its outcome written into the copier's profile element,
// then its events, and after the last profile the end of the operation; the report of a copier whose
// device information cannot be had; the copier description hook.
#include "com/comerror.h"
#include "com/guidtext.h"
#include "driver/cpr_mfpif.h"
#include "errors/error_object.h"
#include "framework/attributes.h"
#include "messaging/mfp_msg_bldr.h"
#include "messaging/operation_keywords.h"
#include "messaging/xml_property_helpers.h"

namespace ondrisk {

using tessaly::com::throwIfFailed;

namespace {

// The copier's answer to a request for a profile it does not hold.
constexpr LONG kProfileUnknown = 900;

CComVariant Int4(LONG value) {
    return CComVariant(static_cast<int>(value));
}

} // namespace

void CCprMfpif::OnSendComplete(QVR::CMFPMsg& message) {
    Complete(message, false);
}

void CCprMfpif::OnDeleteComplete(QVR::CMFPMsg& message) {
    Complete(message, true);
}

void CCprMfpif::Complete(QVR::CMFPMsg& message, bool deleting) {
    CComVariant progress[] = {CComVariant(message.GetProfileName()), Int4(message.GetSequence()),
                              Int4(message.GetTotal()), Int4(m_lCookie)};
    FireCopierEvent(7, progress, 4);
    const LONG code = message.GetResultCode();
    if (code == 0 || (code == kProfileUnknown && message.GetOperation() == qvrProfileOpcode_Del))
        deleting ? DeleteSucceeded(message) : SaveSucceeded(message);
    else
        SendFailed(message);
    if (message.GetSequence() == message.GetTotal() && m_lCancel.load() == 0) {
        m_bRunning = false;
        FireSaveComplete(m_lCookie);
    }
}

void CCprMfpif::SaveSucceeded(QVR::CMFPMsg& message) {
    const CComBSTR name = message.GetProfileName();
    try {
        if (const CComPtr<IXMLDOMNode> profile = FindProfileByName(name.view())) {
            if (message.GetOperation() == qvrProfileOpcode_Del) {
                CComPtr<IXMLDOMNode> parent, removed;
                throwIfFailed(profile->get_parentNode(&parent));
                throwIfFailed(parent->removeChild(profile, &removed));
            } else {
                QVR::SetNodeAttribute(profile, "opcode", QVR::GetOperationName(qvrProfileOpcode_Noop));
                QVR::SetNodeAttribute(profile, "save_err_nb", "");
                QVR::SetNodeAttribute(profile, "save_err_txt", "");
            }
        }
    } catch (const std::exception&) {
    }
    CComVariant saved[] = {CComVariant(name), Int4(message.GetOperation()), Int4(m_lCookie)};
    FireCopierEvent(6, saved, 3);
}

void CCprMfpif::DeleteSucceeded(QVR::CMFPMsg& message) {
    const CComBSTR name = message.GetProfileName();
    const LONG opcode = message.GetOperation();
    try {
        if (const CComPtr<IXMLDOMNode> profile = FindProfileByName(name.view())) {
            if (opcode == qvrProfileOpcode_Del) {
                CComPtr<IXMLDOMNode> parent, removed;
                throwIfFailed(profile->get_parentNode(&parent));
                throwIfFailed(parent->removeChild(profile, &removed));
            } else if (opcode == qvrProfileOpcode_Noop || opcode == qvrProfileOpcode_Upd) {
                // Removed from the copier, the profile is added again by the next save.
                QVR::SetNodeAttribute(profile, "opcode", QVR::GetOperationName(qvrProfileOpcode_Add));
                QVR::SetNodeAttribute(profile, "save_err_nb", "");
                QVR::SetNodeAttribute(profile, "save_err_txt", "");
            }
        }
    } catch (const std::exception&) {
    }
    CComVariant saved[] = {CComVariant(name), Int4(opcode), Int4(m_lCookie)};
    FireCopierEvent(6, saved, 3);
}

void CCprMfpif::SendFailed(QVR::CMFPMsg& message) {
    const CComBSTR name = message.GetProfileName();
    const LONG code = message.GetResultCode();
    const std::string entryText = message.GetErrorText().utf8();
    std::string text = entryText;
    if (entryText == "Unknown" || code < 0) {
        text = GetHttpErrorText(static_cast<DWORD>(code));
        if (text.empty())
            text = entryText;
    }
    std::string help;
    if (message.GetResultSource() == 2) {
        help = GetHelpPageUrl();
        if (code > 0 && help.find("html") != std::string::npos)
            help += (help.find('?') == std::string::npos ? "?error=" : "&error=") + std::to_string(code);
    }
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

void CCprMfpif::FireProfileError(const CComBSTR& name, const std::string& text, LONG code,
                                 const std::string& help) {
    CComPtr<IVarnoXBError> object;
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
        error.pdispVal->AddRef();
    }
    CComVariant failed[] = {CComVariant(name), error};
    FireCopierEvent(9, failed, 2);
}

void CCprMfpif::FailProfilesUnreachable(IXMLDOMNode* profiles, bool save) {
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
        const CComBSTR name = QVR::GetAttributeText(copied, "name");
        CComVariant progress[] = {CComVariant(name), Int4(i + 1), Int4(total), Int4(0)};
        FireCopierEvent(7, progress, 4);
        if (const CComPtr<IXMLDOMNode> profile = FindProfileByName(name.view())) {
            QVR::SetNodeAttribute(profile, "save_err_nb",
                                  std::to_string(static_cast<LONG>(TLB_QVR_E_HTTPCOMMFAIL)));
            QVR::SetNodeAttribute(profile, "save_err_txt", text);
        }
        FireProfileError(name, text, TLB_QVR_E_HTTPCOMMFAIL, {});
    }
    FireSaveComplete(0);
}

void CCprMfpif::LoadCopierDescription(ValidationRecord* record) {
    CCopierCore::LoadCopierDescription(record);
    if (!record)
        return;
    try {
        StoreDescriptionRecord(*record);
        ReadDnsSettings(FALSE);
        WriteHttpsEnabledProperty();
    } catch (const std::exception&) {
    }
}

} // namespace ondrisk
