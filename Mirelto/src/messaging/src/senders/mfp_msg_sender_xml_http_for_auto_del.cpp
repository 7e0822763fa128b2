/*
 * Posts the messages through a synchronous XML HTTP request object, so the caller's thread waits
 * for each reply. Init creates that object and has to succeed before Send. PostCurrent handles one
 * message, including the repost over plain HTTP. If a duplicate is to be overwritten, it calls
 * Send2, which turns the same message to the edit page and goes through PostCurrent again. Failed
 * COM calls become exceptions, and those that no repost answers end the run in PostEach.
 */
#include "messaging/mfp_msg_sender_xml_http_for_auto_del.h"

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/errorinfo.h"
#include "errors/report.h"
#include "form_post.h"
#include "xml/xmlhttp.h"

namespace QVR {

namespace {

using tessaly::com::ComError;

// Throws the failed call's HRESULT with the description its error object gives, else what.
void Check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr))
        return;
    // GetErrorInfo takes the error object off the thread, so this has to run right after the
    // failed call. Without an object, or with an empty description, the caller's text is used.
    CComPtr<IErrorInfo> info;
    CComBSTR description;
    if (GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) &&
        description.Length() > 0)
        throw ComError(hr, description.utf8().c_str());
    throw ComError(hr, what);
}

} // namespace

CMFPMsgSenderXmlHttpForAutoDel::CMFPMsgSenderXmlHttpForAutoDel(std::unique_ptr<CMFPMsgBldr> builder,
                                                               LONG httpsPort,
                                                               std::unique_ptr<ISendNotify> notifier)
    : CMFPMsgSender(std::move(builder), httpsPort, std::move(notifier)) {}

CMFPMsgSenderXmlHttpForAutoDel::~CMFPMsgSenderXmlHttpForAutoDel() = default;

HRESULT CMFPMsgSenderXmlHttpForAutoDel::Init() {
    // A second Init keeps the existing request object and only marks the sender as busy again.
    if (request_) {
        currentRequest_ = true;
        return S_OK;
    }
    const HRESULT hr =
        tessaly::xml::createXmlHttpRequest(IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request_));
    if (FAILED(hr))
        ReportError(hr, GUID_NULL, IID_IXMLHTTPRequest);
    else
        currentRequest_ = true;
    return hr;
}

bool CMFPMsgSenderXmlHttpForAutoDel::Send() {
    return PostEach([this] { PostCurrent(false); });
}

bool CMFPMsgSenderXmlHttpForAutoDel::Send2() {
    // Acts on the message in hand; without one nothing is posted and the result is still true.
    if (message_) {
        message_->SetUrl(detail::EditPageUrl(message_->GetUrl().view()));
        ++retryCount_;
        PostCurrent(true);
    }
    return true;
}

void CMFPMsgSenderXmlHttpForAutoDel::PostCurrent(bool overwrite) {
    CMFPMsg& message = *message_;
    if (detail::IsHttpUrl(message.GetUrl().view()) && !MayPostOverHttp(message)) {
        RefusePlainHttp(message);
        return;
    }
    std::u16string statusText;
    LONG status = 0;
    try {
        status = Exchange(message, overwrite, true, statusText);
    } catch (const ComError& e) {
        // A request that gets no reply fails as a COM call instead of giving a status. Its HRESULT
        // takes the status's place, so the test below sends it down the same repost path as a bad
        // HTTP status. If the second exchange throws as well, that exception leaves PostCurrent.
        if (!MayRepostOverHttp(message, e.hr()))
            throw;
        status = e.hr();
    }
    if (status != 200 && MayRepostOverHttp(message, status)) {
        message.SetUrl(detail::PlainHttpUrl(message.GetUrl().view()));
        ++retryCount_;
        status = Exchange(message, overwrite, false, statusText); // a downgraded request answers no challenge
    }

    CComBSTR header;
    Check(request_->getResponseHeader(CComBSTR(detail::settingStatusHeader), &header),
          "the reply's setting status cannot be read");
    // A missing or empty header counts as setting status 0.
    const LONG setting =
        detail::SettingStatus(header.Length() > 0 ? std::optional(header.utf8()) : std::nullopt);
    CComBSTR text;
    Check(request_->get_responseText(&text), "the reply's text cannot be read");
    message.SetReplyText(text.view());
    // The nested post sets the result from the second reply. Going on here would write the first
    // reply's 949 over it.
    if (OverwriteDuplicate(message, setting)) {
        Send2(); // its reply decides
        return;
    }
    if (setting != 0) {
        message.SetResult(setting, 0, 0);
    } else if (status != 200) {
        message.SetResult(status, 0, 0);
        message.SetErrorText(u"HTTP " + tessaly::com::toUtf16(std::to_string(status)) +
                             (statusText.empty() ? u"" : u" " + statusText));
    }
}

LONG CMFPMsgSenderXmlHttpForAutoDel::Exchange(const CMFPMsg& message, bool overwrite, bool withCredentials,
                                              std::u16string& statusText) {
    // Variants left empty stand for arguments not given. With a user but no password, an empty
    // string is passed, because an empty password field reads as null.
    CComVariant user, password;
    if (withCredentials && message.GetUser().Length() > 0) {
        user = CComVariant(message.GetUser());
        password = CComVariant(message.GetPassword().Length() > 0 ? message.GetPassword() : CComBSTR(u""));
    }
    // The false makes the request synchronous, so send returns with the reply in place. Headers
    // can be set only between open and send.
    Check(request_->open(message.GetVerb(), message.GetUrl(), CComVariant(false), user, password),
          "the request cannot be opened");
    for (const auto& [name, value] : detail::FormPostHeaders(batch_.get()))
        Check(request_->setRequestHeader(CComBSTR(name), CComBSTR(value)), "a header cannot be set");
    CComVariant body;
    if (overwrite)
        message.GetOverwriteBodyBytes(&body);
    else
        message.GetBodyBytes(&body);
    Check(request_->send(body), "the request cannot be sent");
    LONG state = 0, status = 0;
    CComBSTR text;
    Check(request_->get_readyState(&state), "the request's state cannot be read");
    Check(request_->get_status(&status), "the reply's status cannot be read");
    Check(request_->get_statusText(&text), "the reply's status text cannot be read");
    statusText = text.view();
    return status;
}

} // namespace QVR
