/*
 * Takes messages out of the builder batch by batch, hands each to a derived sender's post step and
 * moves the finished one to the notifier. The batch and message in hand live in batch_ and
 * message_; moving the message out is what lets the loop go on to the next. The rules for falling
 * back to plain HTTP, recording failures and overwriting duplicate profiles are shared from here.
 * The functions at the end start a sender through a window message that carries a reference to it.
 */
#include "messaging/mfp_msg_sender.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/comerror.h"
#include "form_post.h"
#include "framework/qvr_config.h"
#include "messaging/http_request.h"
#include "net/http_errors.h"

namespace QVR {

namespace {

// A qvr.config switch, compared with "TRUE" without regard to case.
bool QvrSwitch(std::string_view name) {
    std::string value;
    ReadQvrConfigValue(name, value);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value == "TRUE";
}

} // namespace

CMFPMsgSender::CMFPMsgSender(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                             std::unique_ptr<ISendNotify> notifier)
    : builder_(std::move(builder)), notifier_(std::move(notifier)), httpsPort_(httpsPort) {}

CMFPMsgSender::~CMFPMsgSender() = default;

ULONG CMFPMsgSender::AddRef() noexcept {
    return ++references_;
}

// The count is returned from the local copy, because the members are gone after the delete.
ULONG CMFPMsgSender::Release() noexcept {
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CMFPMsgSender::Init() {
    return S_OK;
}

LONG CMFPMsgSender::GetCookie() const {
    return 0;
}

void CMFPMsgSender::Cancel(LONG) {}

void CMFPMsgSender::SetDuplicateQuestion(DuplicateQuestion question) {
    question_ = std::move(question);
}

void CMFPMsgSender::SetAllowPlainHttp(bool allow) {
    allowPlainHttp_ = allow;
}

void CMFPMsgSender::SetPlainHttpOnlyWithoutReply(bool only) {
    plainHttpOnlyWithoutReply_ = only;
}

// A throw from post ends the whole run: the current message takes the failure and the rest are
// reported without being posted. The result is true either way, so the outcome has to be read from
// the messages.
bool CMFPMsgSender::PostEach(const std::function<void()>& post) {
    while (TakeNextMessage()) {
        if (message_->GetFailedFlag() != 0) {
            NotifyCurrent(); // failed by its builder: not posted
            continue;
        }
        try {
            post();
        } catch (...) {
            SetFailure(*message_, std::current_exception(), 1);
            FailRemainingMessages();
            return true;
        }
        NotifyCurrent();
    }
    currentRequest_ = false;
    return true;
}

// A message already held is kept, so calling this again takes nothing more. batch_ stays on the
// batch the message came from, whose posting headers the post step needs.
bool CMFPMsgSender::TakeNextMessage() {
    while (!message_) {
        if (!batch_ && (!builder_ || builder_->PopBatch(batch_) != 0))
            return false;
        message_ = batch_->PopMessage();
        if (!message_)
            batch_.reset();
    }
    return true;
}

// Looks ahead without popping a message, but may replace batch_ with the next batch, so call it
// only when the current message no longer needs its headers.
bool CMFPMsgSender::MessagesLeft() {
    while (!batch_ || batch_->GetMessageCount() == 0) {
        batch_.reset();
        if (!builder_ || builder_->PopBatch(batch_) != 0)
            return false;
    }
    return true;
}

void CMFPMsgSender::NotifyCurrent() {
    if (!message_)
        return;
    if (!MessagesLeft())
        currentRequest_ = false; // seen so by the time the driver handles the last message
    notifier_->Send(std::move(message_));
}

// Empties the builder and settles the results before anything is sent. If the current message
// ended with 404, the waiting ones copy it; with no current message, or a result of 0, they are
// marked cancelled.
void CMFPMsgSender::FailRemainingMessages() {
    std::unique_ptr<CMFPMsg> failed = std::move(message_);
    std::vector<std::unique_ptr<CMFPMsg>> remaining;
    while (TakeNextMessage())
        remaining.push_back(std::move(message_));
    for (auto& message : remaining) {
        if (message->GetFailedFlag() != 0)
            continue; // its builder's own failure
        if (failed && failed->GetResultCode() != 0)
            failed->CopyResult(*message);
        else
            MarkCancelled(*message);
    }
    currentRequest_ = false;
    if (failed)
        notifier_->Send(std::move(failed));
    for (auto& message : remaining)
        notifier_->Send(std::move(message));
}

bool CMFPMsgSender::MayPostOverHttp(const CMFPMsg& message) const {
    return !message.CarriesSecret() || allowPlainHttp_;
}

bool CMFPMsgSender::MayRepostOverHttp(const CMFPMsg& message, LONG status) const {
    // Only a status below 600 can count as a reply, so 12029 still permits a repost when
    // plainHttpOnlyWithoutReply_ is set.
    const bool replied = status > CHttpRequest::statusInitial && status < 600;
    return detail::IsHttpsUrl(message.GetUrl().view()) && !detail::IsCertificateRefusal(status) &&
           !(plainHttpOnlyWithoutReply_ && replied) && MayPostOverHttp(message);
}

void CMFPMsgSender::RefusePlainHttp(CMFPMsg& message) {
    message.SetResult(E_ACCESSDENIED, 1, 1);
    message.SetErrorText(u"The request carries a password and is not sent over plain HTTP.");
}

void CMFPMsgSender::MarkCancelled(CMFPMsg& message) {
    constexpr std::uint32_t cancelled = tessaly::net::http::error::OperationCancelled;
    message.SetResult(static_cast<LONG>(cancelled), 1, 1);
    message.SetErrorText(tessaly::com::toUtf16(
        tessaly::net::http::errorText(cancelled).value_or("The sending was cancelled.")));
}

void CMFPMsgSender::SetFailure(CMFPMsg& message, const std::exception_ptr& failure, LONG source) {
    try {
        std::rethrow_exception(failure);
    } catch (const tessaly::com::ComError& e) {
        message.SetResult(e.hr(), 1, source);
        message.SetErrorText(tessaly::com::toUtf16(e.what()));
    } catch (...) {
        message.SetResult(9999, 1, source);
    }
}

// The configuration is read only for status 949 with a question set, and the question is asked
// only if both switches allow it. A URL that cannot be split gives an empty host.
bool CMFPMsgSender::OverwriteDuplicate(const CMFPMsg& message, LONG settingStatus) const {
    if (settingStatus != detail::duplicateProfile || !question_ || !QvrSwitch("EnableMeasures") ||
        QvrSwitch("AutoProfileRegistration"))
        return false;
    const auto parts = CHttpRequest::SplitUrl(message.GetUrl().utf8());
    return question_(std::u16string(message.GetProfileName().view()),
                     parts ? tessaly::com::toUtf16(parts->host) : std::u16string());
}

BOOL PostSenderStart(HWND driverWindow, UINT windowMessage, CMFPMsgSender& sender) {
    // Taken before posting, since the window's thread may run and release the sender before
    // PostMessage returns.
    sender.AddRef();
    if (PostMessage(driverWindow, windowMessage, 0, reinterpret_cast<LPARAM>(&sender)))
        return TRUE;
    sender.Release();
    return FALSE;
}

void RunPostedStart(LPARAM lParam) {
    auto* sender = reinterpret_cast<CMFPMsgSender*>(lParam);
    if (sender == nullptr)
        return;
    sender->Send();
    sender->Release();
}

BOOL PostedStarts::Post(HWND driverWindow, UINT windowMessage, CMFPMsgSender& sender) {
    // Makes room first, so that push_back cannot throw once the message is on its way.
    queued_.reserve(queued_.size() + 1);
    if (!PostSenderStart(driverWindow, windowMessage, sender))
        return FALSE;
    queued_.push_back(&sender);
    return TRUE;
}

void PostedStarts::Run(LPARAM lParam) {
    // Drops one entry only, as a sender posted twice holds two references. It goes before the run,
    // so a Forget during Send does not release this reference as well.
    if (const auto found =
            std::find(queued_.begin(), queued_.end(), reinterpret_cast<CMFPMsgSender*>(lParam));
        found != queued_.end())
        queued_.erase(found);
    RunPostedStart(lParam);
}

void PostedStarts::Forget() noexcept {
    for (CMFPMsgSender* sender : std::exchange(queued_, {}))
        sender->Release();
}

} // namespace QVR
