/*
 * Posts the messages one after another and blocks the caller until each is settled, although the
 * request itself runs on a worker thread. Init has to come before Send, as it makes the request
 * object that the exchanges share. Send leaves the loop to PostEach, PostCurrent decides on a
 * repost and the result, and Exchange runs one request to its end.
 */
#include "messaging/mfp_msg_sender_xml_http.h"

#include "com/bstr.h"
#include "com/comerror.h"
#include "form_post.h"
#include "framework/casperon_config.h"

namespace QVR {

CMFPMsgSenderXmlHttp::CMFPMsgSenderXmlHttp(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                                           std::unique_ptr<ISendNotify> notifier)
    : CMFPMsgSender(std::move(builder), httpsPort, std::move(notifier)),
      timeout_(static_cast<DWORD>(ReadCasperonTimeOut(CasperonTimeOut::Http))) {}

CMFPMsgSenderXmlHttp::~CMFPMsgSenderXmlHttp() = default;

HRESULT CMFPMsgSenderXmlHttp::Init() {
    if (!request_)
        request_ = std::make_unique<CHttpRequest>();
    currentRequest_ = true;
    return S_OK;
}

bool CMFPMsgSenderXmlHttp::Send() {
    return PostEach([this] { PostCurrent(); });
}

bool CMFPMsgSenderXmlHttp::Send2() {
    return Send();
}

void CMFPMsgSenderXmlHttp::PostCurrent() {
    CMFPMsg& message = *message_;
    std::u16string url(message.GetUrl().view());
    if (detail::IsHttpUrl(url) && !MayPostOverHttp(message)) {
        RefusePlainHttp(message);
        return;
    }
    LONG status = Exchange(message, url, true);
    if (status != 200 && MayRepostOverHttp(message, status)) {
        url = detail::PlainHttpUrl(url);
        // The message keeps the new address, so the notifier sees where it was last posted.
        message.SetUrl(url);
        ++retryCount_;
        status = Exchange(message, url, false); // a downgraded request answers no challenge
    }
    std::string value;
    const LONG setting = detail::SettingStatus(
        request_->GetHeader(detail::settingStatusHeader, value) ? std::optional(value) : std::nullopt);
    std::u16string text;
    if (SUCCEEDED(request_->GetResponseText(text)))
        message.SetReplyText(text);
    // The setting status outranks the HTTP status: 200 with 949 gives the result 949. With 200 and
    // no setting status the message's result is left as it was.
    if (setting != 0) {
        message.SetResult(setting, 0, 0);
    } else if (status != 200) {
        message.SetResult(status, 0, 0);
        std::u16string error;
        if (SUCCEEDED(request_->GetErrorText(error)))
            message.SetErrorText(error);
    }
}

// Throws if the request cannot be built or started, which makes PostEach fail the remaining
// messages too. Otherwise the status is returned for PostCurrent to judge.
LONG CMFPMsgSenderXmlHttp::Exchange(const CMFPMsg& message, const std::u16string& url, bool withCredentials) {
    request_->Reset();
    const auto narrow = [](const CComBSTR& text) {
        return tessaly::com::toUtf8(text.view());
    };
    HRESULT hr =
        request_->CrackUrl(narrow(message.GetVerb()), tessaly::com::toUtf8(url),
                           withCredentials ? narrow(message.GetUser()) : std::string(),
                           withCredentials ? narrow(message.GetPassword()) : std::string(), httpsPort_);
    if (FAILED(hr))
        throw tessaly::com::ComError(hr, "the message's verb or URL cannot make a request");
    request_->ResetHeaders();
    for (const auto& [name, value] : detail::FormPostHeaders(batch_.get()))
        request_->AddHeader(name, value);
    CComBSTR body;
    message.GetBody(body);
    request_->SetTimeout(timeout_);
    request_->SetStateHook(&completion_);
    // Armed before Start, because the worker may finish before Start returns and its signal would
    // then be lost to Wait.
    completion_.Arm();
    if (hr = request_->Start(narrow(body)); FAILED(hr))
        throw tessaly::com::ComError(hr, "no worker thread for the request");
    completion_.Wait();
    LONG status = 0;
    request_->GetStatus(status);
    return status;
}

} // namespace QVR
