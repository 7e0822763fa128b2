// CMFPMsgSender: the base of the message senders. A sender posts the messages of a builder one by one to
// the copier's web server, writes each message's result and hands it to its notifier. Senders are
// reference-counted (AddRef, Release; a new sender holds one reference): the driver holds one, and so do an
// asynchronous sender's queued start message and its running exchange.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/hresult.h"
#include "messaging/mfp_msg_bldr.h"
#include "messaging/send_notify.h"
#include "os/window_message.h"

namespace QVR {

class CMFPMsgSender {
public:
    // The sender owns builder and notifier from here on. httpsPort: the port of https URLs that name none.
    CMFPMsgSender(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                  std::unique_ptr<ISendNotify> notifier);
    CMFPMsgSender(const CMFPMsgSender&) = delete;
    CMFPMsgSender& operator=(const CMFPMsgSender&) = delete;

    ULONG AddRef() noexcept;
    ULONG Release() noexcept;

    // Makes the transport; a failure means the sender cannot run.
    virtual HRESULT Init();
    // Posts the builder's messages (the asynchronous senders: the next one, then return).
    virtual bool Send() = 0;
    // Posts the message in hand again with the overwrite form.
    virtual bool Send2() = 0;
    // The cookie of an asynchronous sender; 0 for the synchronous ones.
    virtual LONG GetCookie() const;
    // Stops an asynchronous sender whose cookie it is; nothing otherwise.
    virtual void Cancel(LONG cookie);

    // Whether the sender's request is under way: from a successful Init until its last message has been
    // reported, the pause between two messages and a queued start message included.
    bool HasCurrentRequest() const noexcept { return currentRequest_; }

    // The owner's answer to the question whether a profile that the copier already holds under the same
    // name (setting status 949) is overwritten: profile name and the host of the URL, true for "Yes".
    // Without a question, or where nobody can be asked, the answer is "No". It is asked on the thread that
    // processes the reply: the caller's for the synchronous senders, a worker's for the asynchronous ones.
    using DuplicateQuestion =
        std::function<bool(const std::u16string& profileName, const std::u16string& host)>;
    void SetDuplicateQuestion(DuplicateQuestion question);
    // Lets messages that carry a secret go over plain http (the SOAP driver's explicit option). Never
    // after a certificate refusal.
    void SetAllowPlainHttp(bool allow);
    // Lets a message go again over plain http only when its https post got no HTTP reply at all (the
    // SOAP driver), not after any reply that is not 200.
    void SetPlainHttpOnlyWithoutReply(bool only);

protected:
    virtual ~CMFPMsgSender();

    // The loop of the synchronous senders: every message in turn goes to post, which writes its result or
    // throws ComError when the post cannot be made, and then to the notifier. A message that its builder
    // failed is reported without being posted; a post that throws stops the sender, and every message not
    // yet posted is reported with its result.
    bool PostEach(const std::function<void()>& post);
    // Takes the next message into the hand (from the current batch, else the next one); false when none is
    // left.
    bool TakeNextMessage();
    // Hands the message in hand to the notifier; before the last one goes, the request is no longer current.
    void NotifyCurrent();
    // Whether any message is left to post (the next batch is taken into the hand when the current one is
    // empty).
    bool MessagesLeft();
    // Reports the message in hand, if any, and then every message not yet posted, in order: those the builder
    // did not fail get the result of the message in hand when that one has a result code, else the result of
    // a cancel (12017).
    void FailRemainingMessages();

    // Whether the message may go over plain http, and whether it may be posted again over http after its
    // https post ended with this status or HRESULT.
    bool MayPostOverHttp(const CMFPMsg& message) const;
    bool MayRepostOverHttp(const CMFPMsg& message, LONG status) const;
    // The result of a message that carries a secret refused over plain http, and of one cancelled before it
    // was posted (12017).
    static void RefusePlainHttp(CMFPMsg& message);
    static void MarkCancelled(CMFPMsg& message);
    // The result of a failure while posting or processing, with the failed flag: a ComError's HRESULT and
    // text, else 9999.
    static void SetFailure(CMFPMsg& message, const std::exception_ptr& failure, LONG source);
    // Asks the duplicate question for a reply's setting status 949, as qvr.config allows it.
    bool OverwriteDuplicate(const CMFPMsg& message, LONG settingStatus) const;

    std::unique_ptr<CMFPMsgBldr> builder_;
    std::unique_ptr<CMFPMsgBatch> batch_;
    std::unique_ptr<CMFPMsg> message_;
    std::unique_ptr<ISendNotify> notifier_;
    LONG httpsPort_;
    LONG retryCount_ = 0; // re-posts over the sender's life
    std::atomic<bool> currentRequest_{false};

private:
    std::atomic<ULONG> references_{1};
    DuplicateQuestion question_;
    bool allowPlainHttp_ = false;
    bool plainHttpOnlyWithoutReply_ = false;
};

// The driver's start of an asynchronous sender: posts msgStartSave or msgStartDelete with the sender to the
// driver's window; the message holds a reference until its handler ran. FALSE when the window is gone.
BOOL PostSenderStart(HWND driverWindow, UINT windowMessage, CMFPMsgSender& sender);
// The handler of msgStartSave and msgStartDelete: the sender's Send, then the message's reference goes.
void RunPostedStart(LPARAM lParam);

// The starts a driver posted to its window and that have not run yet. A window destroyed with starts still
// queued drops them: Forget then gives back the references their messages held.
class PostedStarts {
public:
    PostedStarts() = default;
    PostedStarts(const PostedStarts&) = delete;
    PostedStarts& operator=(const PostedStarts&) = delete;
    ~PostedStarts() { Forget(); }

    BOOL Post(HWND driverWindow, UINT windowMessage, CMFPMsgSender& sender);
    void Run(LPARAM lParam);
    // After the window is gone: its queued starts will never run.
    void Forget() noexcept;

private:
    std::vector<CMFPMsgSender*> queued_;
};

} // namespace QVR
