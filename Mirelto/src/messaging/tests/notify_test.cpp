// The completion notifiers, the start messages of the asynchronous senders and the pieces of the form post.
#include <gtest/gtest.h>

#include "messaging/mfp_msg_sender.h"
#include "messaging/send_notify.h"
#include "os/message_map.h"
#include "os/message_queue.h"
#include "senders/form_post.h"

namespace {

using QVR::CMFPMsg;

std::unique_ptr<CMFPMsg> Message(const std::u16string& verb, LONG sequence = 1) {
    return std::make_unique<CMFPMsg>(u"https://copier1/qvr.html", CMFPMsg::textBody, u"a=b", u"One", 1,
                                     sequence, 1, verb, u"", u"");
}

class Driver : public QVR::ISendCompletion {
public:
    void OnSendComplete(CMFPMsg& message) override { saved.push_back(message.GetSequence()); }
    void OnDeleteComplete(CMFPMsg& message) override { deleted.push_back(message.GetSequence()); }
    std::vector<LONG> saved, deleted;
};

TEST(Notifiers, OnlyAnExactPostReachesTheDriversCompletion) {
    Driver driver;
    QVR::CNotifySync save(driver);
    QVR::CAutoDelNotifySync remove(driver);
    LONG sequence = 0;
    for (const char16_t* verb : {u"POST", u"post", u"GET", u"Post", u""}) {
        ++sequence;
        EXPECT_EQ(save.Send(Message(verb, sequence)), S_OK);
        EXPECT_EQ(remove.Send(Message(verb, sequence)), S_OK);
    }
    EXPECT_EQ(driver.saved, std::vector<LONG>{1});
    EXPECT_EQ(driver.deleted, std::vector<LONG>{1});
    EXPECT_TRUE(QVR::ReachesCompletion(*Message(u"POST")));
    EXPECT_FALSE(QVR::ReachesCompletion(*Message(u"post")));
}

// A window of this thread that keeps what the notifiers post to it.
class Window : public CMessageMap {
public:
    Window() { window_.Create(); }
    BEGIN_MSG_MAP(Window)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(QVR::msgSaveComplete, OnMessage)
    MESSAGE_HANDLER(QVR::msgDeleteComplete, OnMessage)
    END_MSG_MAP()

    LRESULT OnMessage(UINT msg, WPARAM, LPARAM lParam, BOOL&) {
        received.emplace_back(msg, QVR::TakePostedMessage(lParam));
        return 0;
    }
    HWND hwnd() const { return window_.m_hWnd; }
    void destroy() { window_.DestroyWindow(); }
    void serve(std::size_t count) {
        tessaly::os::MessageQueue::current().serveUntil([&] { return received.size() >= count; },
                                                        tessaly::os::Timeout(5000));
    }

    std::vector<std::pair<UINT, std::unique_ptr<CMFPMsg>>> received;

private:
    CContainedWindow window_{this, 1};
};

TEST(Notifiers, TheAsynchronousOnesPostTheMessageWithItsOwnership) {
    Window window;
    QVR::CNotifyAsync save(window.hwnd());
    QVR::CAutoDelNotifyAsync remove(window.hwnd());
    auto first = Message(u"post", 1);
    CMFPMsg* const posted = first.get();
    EXPECT_EQ(save.Send(std::move(first)), S_OK);
    EXPECT_EQ(remove.Send(Message(u"POST", 2)), S_OK);
    window.serve(2);
    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].first, QVR::msgSaveComplete);
    EXPECT_EQ(window.received[0].second.get(), posted); // the verb is the handler's to check
    EXPECT_EQ(window.received[1].first, QVR::msgDeleteComplete);
    EXPECT_EQ(window.received[1].second->GetSequence(), 2);

    // A window that is gone: the post fails and the message is freed (the leak checker's to see).
    window.destroy();
    EXPECT_EQ(save.Send(Message(u"POST", 3)), S_OK);
}

// A window destroyed with finished messages still queued drops them; forgotten, they are freed, and only
// those of that window.
TEST(Notifiers, MessagesStillQueuedWhenTheWindowGoesAreFreedWhenItIsForgotten) {
    Window window;
    QVR::CNotifyAsync save(window.hwnd());
    QVR::CAutoDelNotifyAsync remove(window.hwnd());
    EXPECT_EQ(save.Send(Message(u"POST", 1)), S_OK);
    EXPECT_EQ(remove.Send(Message(u"POST", 2)), S_OK);
    Window other;
    QVR::CNotifyAsync elsewhere(other.hwnd());
    EXPECT_EQ(elsewhere.Send(Message(u"POST", 3)), S_OK);
    const HWND gone = window.hwnd();
    window.destroy();
    EXPECT_EQ(QVR::ForgetPostedMessages(gone), 2u);
    EXPECT_EQ(QVR::ForgetPostedMessages(gone), 0u);
    other.serve(1);
    ASSERT_EQ(other.received.size(), 1u);
    EXPECT_EQ(other.received[0].second->GetSequence(), 3);
    EXPECT_TRUE(window.received.empty());
}

// A sender that counts its starts and its life.
class CountingSender : public QVR::CMFPMsgSender {
public:
    explicit CountingSender(bool& alive) : CMFPMsgSender(nullptr, 443, nullptr), alive_(alive) {
        alive_ = true;
    }
    bool Send() override {
        ++sends;
        return true;
    }
    bool Send2() override { return true; }
    int sends = 0;

protected:
    ~CountingSender() override { alive_ = false; }

private:
    bool& alive_;
};

class StartWindow : public CMessageMap {
public:
    StartWindow() { window_.Create(); }
    BEGIN_MSG_MAP(StartWindow)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(QVR::msgStartSave, OnStart)
    END_MSG_MAP()
    LRESULT OnStart(UINT, WPARAM, LPARAM lParam, BOOL&) {
        starts.Run(lParam);
        ++started;
        return 0;
    }
    HWND hwnd() const { return window_.m_hWnd; }
    int started = 0;
    QVR::PostedStarts starts; // also runs what PostSenderStart posted
    CContainedWindow window_{this, 1};
};

TEST(SenderStart, TheQueuedStartMessageKeepsTheSenderAlive) {
    bool alive = false;
    auto* sender = new CountingSender(alive);
    StartWindow window;
    ASSERT_TRUE(QVR::PostSenderStart(window.hwnd(), QVR::msgStartSave, *sender));
    EXPECT_EQ(sender->Release(), 1u); // the driver lets go before the message is handled
    EXPECT_TRUE(alive);
    tessaly::os::MessageQueue::current().serveUntil([&] { return window.started == 1; },
                                                    tessaly::os::Timeout(5000));
    EXPECT_FALSE(alive); // started once, then the message's reference went

    auto* other = new CountingSender(alive);
    const HWND gone = window.hwnd();
    window.window_.DestroyWindow();
    EXPECT_FALSE(QVR::PostSenderStart(gone, QVR::msgStartSave, *other));
    EXPECT_EQ(other->Release(), 0u);
    EXPECT_FALSE(alive);
}

TEST(SenderStart, AStartStillQueuedWhenTheWindowGoesGivesBackItsReference) {
    bool alive = false, ran = false;
    auto* sender = new CountingSender(alive);
    {
        StartWindow window;
        QVR::PostedStarts& starts = window.starts;
        ASSERT_TRUE(starts.Post(window.hwnd(), QVR::msgStartSave, *sender));
        auto* second = new CountingSender(ran);
        ASSERT_TRUE(starts.Post(window.hwnd(), QVR::msgStartSave, *second));
        EXPECT_EQ(second->Release(), 1u);
        // The first start runs; the window goes before the second one is served.
        ASSERT_TRUE(tessaly::os::MessageQueue::current().serveUntil([&] { return window.started == 1; },
                                                                    tessaly::os::Timeout(5000)));
        EXPECT_EQ(sender->sends, 1);
        window.window_.DestroyWindow();
        EXPECT_TRUE(ran);
        starts.Forget();
        EXPECT_FALSE(ran) << "the dropped start's reference went";
        EXPECT_TRUE(alive) << "the start that ran gave back its reference only once";
    }
    tessaly::os::MessageQueue::current().serveUntil([] { return false; }, tessaly::os::Timeout(50));
    EXPECT_EQ(sender->Release(), 0u);
    EXPECT_FALSE(alive);
}

TEST(FormPost, TheSettingStatusIsTheLeadingSignedNumber) {
    using QVR::detail::SettingStatus;
    EXPECT_EQ(SettingStatus(std::nullopt), 0);
    for (const auto& [text, value] :
         std::vector<std::pair<std::string, LONG>>{{"0", 0},
                                                   {"949", 949},
                                                   {"12", 12},
                                                   {"-5x", -5},
                                                   {"  +7 and more", 7},
                                                   {"", 0},
                                                   {"x12", 0},
                                                   {"-", 0},
                                                   {"99999999999", 2147483647},
                                                   {"-99999999999", -2147483647 - 1}})
        EXPECT_EQ(SettingStatus(text), value) << text;
}

TEST(FormPost, TheHttpFormAndTheEditPageOfAUrl) {
    using QVR::detail::EditPageUrl;
    using QVR::detail::PlainHttpUrl;
    EXPECT_EQ(PlainHttpUrl(u"https://copier1/qvr.html"), u"http://copier1/qvr.html");
    EXPECT_EQ(PlainHttpUrl(u"HTTPS://copier1:8443/a/https://x?y=https"),
              u"http://copier1/a/https://x?y=https");
    EXPECT_EQ(PlainHttpUrl(u"https://[fe80::1]:8443/qvr.html"), u"http://[fe80::1]/qvr.html");
    EXPECT_EQ(PlainHttpUrl(u"https://copier1"), u"http://copier1");
    EXPECT_EQ(EditPageUrl(u"https://copier1/qvr.html"), u"https://copier1/qvr_edit.html");
    EXPECT_EQ(EditPageUrl(u"https://qvr.html.example/x/qvr.html?a=qvr.html"),
              u"https://qvr.html.example/x/qvr_edit.html?a=qvr.html");
    EXPECT_EQ(EditPageUrl(u"https://copier1/other.html"), u"https://copier1/other.html");
    EXPECT_TRUE(QVR::detail::IsHttpsUrl(u"Https://copier1/"));
    EXPECT_FALSE(QVR::detail::IsHttpsUrl(u"http://copier1/?https://"));
    EXPECT_TRUE(QVR::detail::IsHttpUrl(u"HTTP://copier1/"));
}

TEST(FormPost, CertificateRefusalsAsNumbersAndHresults) {
    for (const LONG refusal : {12037, 12038, 12045, 12169, 12170}) {
        EXPECT_TRUE(QVR::detail::IsCertificateRefusal(refusal));
        EXPECT_TRUE(
            QVR::detail::IsCertificateRefusal(HRESULT_FROM_WIN32(static_cast<std::uint32_t>(refusal))));
    }
    for (const LONG other : {200, 404, 12002, 12029, 12175, 16384})
        EXPECT_FALSE(QVR::detail::IsCertificateRefusal(other));
}

TEST(FormPost, TheFourHeaderLinesThenThePostingHeaders) {
    QVR::CMFPMsgBatch batch(u"", 1, u"POST", u"", u"");
    batch.AddPostingHeader(u"SOAPAction", u"\"urn:x#add\"");
    const auto lines = QVR::detail::FormPostHeaders(&batch);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Cache-Control", "no-cache"},
        {"Connection", "Keep-Alive"},
        {"charset", "UTF-8"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"SOAPAction", "\"urn:x#add\""}};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(QVR::detail::FormPostHeaders(nullptr).size(), 4u);
}

} // namespace
