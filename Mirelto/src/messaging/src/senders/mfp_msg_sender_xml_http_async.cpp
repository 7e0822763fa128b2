/*
 * Posts the messages one at a time without holding up the caller: Post starts an exchange and
 * returns, and the sink calls ProcessReply once the request is done. ProcessReply reposts the
 * message or reports it, pauses, and starts the next one. Init has to come first, as it makes the
 * request object. A running exchange holds a reference to the sender. The stop flag, guarded by
 * lock_, ends the chain, and the messages still held are then reported without being posted.
 */
#include "messaging/mfp_msg_sender_xml_http_async.h"

#include <chrono>

#include "com/bstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/cookie.h"
#include "form_post.h"
#include "framework/casperon_config.h"

namespace QVR {

namespace {

constexpr std::chrono::milliseconds pauseBetweenMessages{500};

std::string Narrow(const CComBSTR& text) {
    return tessaly::com::toUtf8(text.view());
}

} // namespace

void CXmlHttpEventSink::OnStateChange(LONG state) {
    // Nothing may follow the call: it can release the last reference to the sender, and the sink
    // goes with it.
    if (state == CHttpRequest::stateDone)
        sender_.ProcessReply();
}

CMFPMsgSenderXmlHttpAsync::CMFPMsgSenderXmlHttpAsync(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                                                     std::unique_ptr<ISendNotify> notifier)
    : CMFPMsgSender(std::move(builder), httpsPort, std::move(notifier)),
      timeout_(static_cast<DWORD>(ReadCasperonTimeOut(CasperonTimeOut::Http))),
      cookie_(tessaly::com::nextCookie()), sink_(*this) {}

CMFPMsgSenderXmlHttpAsync::~CMFPMsgSenderXmlHttpAsync() {
    Stop();
    request_.reset(); // from the hook of its own worker it does not wait for that worker
}

HRESULT CMFPMsgSenderXmlHttpAsync::Init() {
    if (!request_)
        request_ = std::make_unique<CHttpRequest>();
    currentRequest_ = true;
    return S_OK;
}

bool CMFPMsgSenderXmlHttpAsync::Send() {
    return Post(false);
}

bool CMFPMsgSenderXmlHttpAsync::Send2() {
    return Post(true);
}

LONG CMFPMsgSenderXmlHttpAsync::GetCookie() const {
    return cookie_;
}

void CMFPMsgSenderXmlHttpAsync::Cancel(LONG cookie) {
    if (cookie != cookie_)
        return;
    // The flag is set before the request is cancelled, so that the reply processing this brings on
    // finds the sender stopped and does not start another message.
    Stop();
    try {
        if (request_)
            request_->Cancel();
    } catch (...) {
        // a cancel that fails leaves the exchange to end by itself
    }
}

bool CMFPMsgSenderXmlHttpAsync::Stopped() {
    std::lock_guard lock(lock_);
    return stopped_;
}

void CMFPMsgSenderXmlHttpAsync::Stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    stopping_.notify_all();
}

// Starts one exchange at most. The loop goes round only for messages that need none: those failed
// by their builder and those refused over plain HTTP. The overwrite request holds for a message
// already in hand; taking a new one clears it.
bool CMFPMsgSenderXmlHttpAsync::Post(bool overwrite) {
    for (;;) {
        bool withCredentials = true;
        {
            std::lock_guard lock(lock_);
            if (stopped_)
                break;
            if (!message_) {
                if (!TakeNextMessage()) {
                    currentRequest_ = false;
                    return true;
                }
                downgraded_ = overwrite = false;
            }
            withCredentials = !downgraded_; // a downgraded request answers no challenge
        }
        CMFPMsg& message = *message_;
        if (message.GetFailedFlag() != 0) {
            NotifyCurrent(); // failed by its builder: not posted
            continue;
        }
        if (detail::IsHttpUrl(message.GetUrl().view()) && !MayPostOverHttp(message)) {
            RefusePlainHttp(message);
            NotifyCurrent();
            continue;
        }
        try {
            request_->Reset();
            const HRESULT cracked = request_->CrackUrl(
                Narrow(message.GetVerb()), Narrow(message.GetUrl()),
                withCredentials ? Narrow(message.GetUser()) : std::string(),
                withCredentials ? Narrow(message.GetPassword()) : std::string(), httpsPort_);
            if (FAILED(cracked))
                throw tessaly::com::ComError(cracked, "the message's verb or URL cannot make a request");
            request_->SetStateHook(&sink_);
            request_->ResetHeaders();
            for (const auto& [name, value] : detail::FormPostHeaders(batch_.get()))
                request_->AddHeader(name, value);
            CComBSTR body;
            if (overwrite)
                message.GetOverwriteBody(body);
            else
                message.GetBody(body);
            request_->SetTimeout(timeout_);
            request_->SetSoftCancel(true);
            // Taken before Start, as the reply may be processed, and this reference let go, before
            // Start returns.
            AddRef(); // the exchange's, let go when its reply has been processed
            if (const HRESULT started = request_->Start(Narrow(body)); FAILED(started)) {
                Release();
                throw tessaly::com::ComError(started, "no worker thread for the request");
            }
            // Catches a cancel that came after the check at the top of the loop but before the
            // request had started.
            if (Stopped())
                request_->Cancel();
            return true;
        } catch (...) {
            // Marks the run as over before the failed message and the waiting ones are reported.
            Stop();
            SetFailure(message, std::current_exception(), 1);
        }
        FailRemainingMessages();
        return true;
    }
    // Stopped: nothing more goes out, and what the sender still holds is reported.
    if (message_ && message_->GetResultCode() == 0)
        MarkCancelled(*message_);
    FailRemainingMessages();
    return true;
}

void CMFPMsgSenderXmlHttpAsync::ProcessReply() {
    CComPtr<CMFPMsgSenderXmlHttpAsync> exchange;
    exchange.Attach(this); // the reference the exchange held; the last one may go here, on its worker
    // Unhooked before the same request object is used again for a repost or the next message.
    request_->SetStateHook(nullptr);
    CMFPMsg& message = *message_;
    try {
        LONG status = 0;
        request_->GetStatus(status);
        LONG setting = 0;
        bool overwrite = false, repost = false;
        // The setting status counts only with 200. With another status the one way on is a repost
        // over plain HTTP, and a refused redirect rules that out too.
        if (status == 200) {
            std::string value;
            setting = detail::SettingStatus(request_->GetHeader(detail::settingStatusHeader, value)
                                                ? std::optional(value)
                                                : std::nullopt);
            overwrite = OverwriteDuplicate(message, setting);
            std::u16string text;
            if (SUCCEEDED(request_->GetResponseText(text)))
                message.SetReplyText(text);
        } else {
            repost = status != CHttpRequest::statusRedirectRefused && MayRepostOverHttp(message, status);
        }
        // The message stays in message_, so Post sends the same one again, with its overwrite body
        // after Send2. Its result is left open until that second reply comes in.
        if ((overwrite || repost) && !Stopped()) {
            {
                std::lock_guard lock(lock_);
                ++retryCount_;
                // Stays set for this message, so an overwrite that follows a downgrade goes out
                // without credentials as well.
                downgraded_ = downgraded_ || repost;
            }
            const std::u16string url(message.GetUrl().view());
            message.SetUrl(overwrite ? detail::EditPageUrl(url) : detail::PlainHttpUrl(url));
            if (overwrite)
                Send2();
            else
                Send();
            return;
        }
        // A setting status concerns this message alone and the run goes on. An HTTP failure stops
        // the run: if the first of three messages ends with 500, the other two are reported with a
        // copy of that result.
        if (setting != 0) {
            message.SetResult(setting, 0, 2);
        } else if (status != 200) {
            Stop();
            message.SetResult(status, 1, 1);
            std::u16string text;
            if (SUCCEEDED(request_->GetErrorText(text)))
                message.SetErrorText(text);
        }
    } catch (...) {
        Stop();
        SetFailure(message, std::current_exception(), 0);
    }
    // Also reached after a cancel, when the message in hand may have a good reply; it then goes
    // out with the result it has.
    if (Stopped()) {
        FailRemainingMessages();
        return;
    }
    NotifyCurrent();
    // NotifyCurrent clears the flag when neither the batch nor the builder holds another message.
    if (!HasCurrentRequest())
        return; // that was the last
    {
        // The pause between two messages; a cancel ends it.
        std::unique_lock lock(lock_);
        stopping_.wait_for(lock, pauseBetweenMessages, [this] { return stopped_; });
    }
    // Runs on the finished exchange's worker. The local reference keeps the sender alive until
    // this call is over.
    Send();
}

} // namespace QVR
