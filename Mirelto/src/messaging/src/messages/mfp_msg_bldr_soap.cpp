/*
 * Turns desktop profiles into batches of SOAP messages, a batch for a group and a message for a
 * profile. The two public calls choose the groups; BuildBatch takes URL, verb and optional header
 * from the template, and BuildMessage finds the log-in, has CSoapEnvelopeBldr fill the envelope
 * and wraps the resulting text. The messages share one template document that is filled in place,
 * so a body has to be read out before the next profile is filled. A profile that cannot be sent
 * still gets a message, which carries the failure instead of a body.
 */
#include "messaging/mfp_msg_bldr_soap.h"

#include <array>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "form/form_entry.h"
#include "form/transfer_account.h"
#include "framework/attributes.h"
#include "framework/casperon_config.h"
#include "framework/stored_text.h"
#include "messaging/http_request_gen.h"
#include "messaging/operation_keywords.h"
#include "os/code_page.h"
#include "os/data_protection.h"
#include "os/error.h"

namespace QVR {

namespace {

// GetOperationName turns these numbers into the names of template entries. noop occurs just as a
// group of the delete call, where the entry is remove, so it is never looked up in the template.
constexpr LONG noop = 0, add = 1, update = 2, remove = 3;

// A message that is not sent: its profile fails with the code and text.
void Fail(CMFPMsg& message, HRESULT code, std::string_view text) {
    message.SetResult(code, 1, 0);
    message.SetErrorText(tessaly::os::utf8ToUtf16(text));
}

// The profile's account and that FTP account's password, or the anonymous log-in.
SoapLogon LogonOf(IXMLDOMNode* profile, IXMLDOMDocument* applicationDocument) {
    SoapLogon logon;
    // Accounts are compared in their one stored form, which the profile's property holds as well.
    const std::string storedUser =
        detail::SelectedText(profile, CComBSTR(u"properties/property [@name='account']/value")).utf8();
    // Without an account the username stays empty, which makes the envelope fall back to the
    // username of the ADD template.
    if (storedUser.empty()) {
        ReadCasperonConfigValue(soapAnonymousPasswordKey, logon.password, soapAnonymousPasswordDefault);
        return logon;
    }
    logon.username = DecodeStoredText(storedUser);
    const std::string service = SoapProfileProperty(profile, "transfer_service");
    CComPtr<IXMLDOMNode> account;
    try {
        // The search gets the stored form, not logon.username: the decoded text would not match
        // the accounts.
        account = detail::FindTransferAccount(applicationDocument, service, storedUser);
    } catch (const tessaly::com::ComError& e) {
        // BuildMessage catches FormValueError alone, so other errors are converted here; otherwise
        // one bad profile would end the whole build.
        throw FormValueError(e.hr(), "cannot read the accounts of the transfer service \"" + service + "\".");
    }
    if (!account)
        throw FormValueError(static_cast<HRESULT>(TLB_QVR_E_NOTFOUND_USER),
                             "names the account \"" + logon.username + "\", which the transfer service \"" +
                                 service + "\" does not have.");
    try {
        logon.password =
            tessaly::os::unprotectSecret(DecodeStoredText(GetAttributeValue(account, "password")));
    } catch (const tessaly::os::OsError& e) {
        throw FormValueError(e.hresult(),
                             "cannot read the password of the account \"" + logon.username + "\".");
    }
    // Set only once a real account's password has been read; BuildMessage then marks the body as
    // secret. The anonymous log-in leaves the flag alone.
    logon.secret = true;
    return logon;
}

} // namespace

CMFPMsgBldrSOAP::CMFPMsgBldrSOAP(IXMLDOMNode* templatesRoot, std::u16string_view baseUrl,
                                 std::u16string_view user, std::u16string_view password)
    : baseUrl_(baseUrl), user_(user), password_(password), templates_(templatesRoot),
      addTemplate_(SoapAddTemplate::Read(templatesRoot)) {}

LONG CMFPMsgBldrSOAP::BuildSaveMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) {
    // The selection runs before Build starts, and its count becomes the total that every message
    // carries, across all groups.
    return Build(profiles, applicationDocument, SelectDesktopProfilesForSave(profiles), {add, update, remove},
                 false);
}

LONG CMFPMsgBldrSOAP::BuildDeleteMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) {
    // With true, every group uses the remove entry of the template, while the message keeps its
    // group number: a profile of the update group gets group 2 and entry 3.
    return Build(profiles, applicationDocument, SelectDesktopProfilesForDelete(profiles),
                 {remove, noop, update}, true);
}

LONG CMFPMsgBldrSOAP::Build(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument, LONG total,
                            const std::array<LONG, 3>& groups, bool deleteMode) {
    BuildGroups(profiles, groups, [&](LONG operation, IXMLDOMNodeList* selected, LONG first) {
        return BuildBatch(operation, deleteMode ? remove : operation, selected, applicationDocument, first,
                          total);
    });
    return 0;
}

std::unique_ptr<CMFPMsgBatch> CMFPMsgBldrSOAP::BuildBatch(LONG group, LONG entry, IXMLDOMNodeList* profiles,
                                                          IXMLDOMDocument* applicationDocument,
                                                          LONG firstIndex, LONG total) {
    const std::string entryPath = "//SOAP_MSGS/DESKTOP/" + std::string(GetOperationName(entry));
    const std::u16string url =
        baseUrl_ + std::u16string(detail::SelectedText(templates_, CComBSTR(u"//SOAP_MSGS/URL")).view());
    const CComBSTR verb = detail::SelectedText(templates_, CComBSTR(entryPath + "/VERB"));
    auto batch = std::make_unique<CMFPMsgBatch>(url, firstIndex, verb.view(), user_, password_);
    CComPtr<IXMLDOMNode> header;
    // selectSingleNode returns S_FALSE when nothing matches, which SUCCEEDED would accept, hence
    // the comparison with S_OK. An entry without the header is valid.
    if (templates_->selectSingleNode(CComBSTR(entryPath + "/POSTING_HEADER"), &header) == S_OK && header)
        batch->AddPostingHeader(GetAttributeText(header, "name").view(),
                                GetAttributeText(header, "value").view());
    LONG count = 0;
    tessaly::com::throwIfFailed(profiles->get_length(&count));
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> profile;
        if (FAILED(profiles->get_item(i, &profile)) || !profile)
            break;
        // The index runs on across groups: with firstIndex 5, the third profile of this batch gets
        // 7.
        batch->AddMessage(
            BuildMessage(group, entry, profile, applicationDocument, url, firstIndex + i, total));
    }
    return batch;
}

std::unique_ptr<CMFPMsg> CMFPMsgBldrSOAP::BuildMessage(LONG group, LONG entry, IXMLDOMNode* profile,
                                                       IXMLDOMDocument* applicationDocument,
                                                       const std::u16string& url, LONG index, LONG total) {
    const CComBSTR name = GetAttributeText(profile, "name");
    SoapLogon logon;
    std::optional<std::string> refusal;
    HRESULT refusalCode = S_OK;
    // Removing needs nothing but the id, so no account is looked up and a missing account cannot
    // block it.
    if (entry == remove) {
        if (GetAttributeValue(profile, "id").empty()) {
            refusalCode = static_cast<HRESULT>(TLB_QVR_E_NOTEXIST);
            refusal = "The profile has no id on the copier.";
        }
    } else {
        try {
            logon = LogonOf(profile, applicationDocument);
        } catch (const FormValueError& e) {
            refusalCode = e.hr();
            refusal = e.what();
        }
    }
    // Made even for a refused profile, because its message still needs the verb.
    const CSoapEnvelopeBldr envelope(entry, templates_, addTemplate_, profile, logon);
    const CComBSTR verb = envelope.GetVerb();
    // Three outcomes: a refusal gives an empty text and leaves the template untouched, a failed
    // fill gives nullopt, anything else is the body. The refusal must therefore be tested first
    // below, as its body does hold a value.
    const std::optional<std::u16string> body = refusal ? std::u16string() : envelope.GetBody();
    auto message = std::make_unique<CMFPMsg>(url, CMFPMsg::textBody, body.value_or(u""), name.view(), group,
                                             index, total, verb.view(), user_, password_);
    if (refusal)
        Fail(*message, refusalCode, *refusal);
    else if (!body)
        Fail(*message, static_cast<HRESULT>(TLB_QVR_E_XML_ERR),
             "The request for the profile could not be made.");
    else if (logon.secret)
        message->MarkBodySecret();
    return message;
}

} // namespace QVR
