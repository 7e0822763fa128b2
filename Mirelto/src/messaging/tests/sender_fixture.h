// Builders, drivers and senders of the sender tests: messages made to order, a driver's completion handlers
// that record what reaches them, and a driver whose window lives on a thread of its own (message map 1), as
// the copier drivers' windows do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "com/comptr.h"
#include "list_builder.h"
#include "messaging/mfp_msg_sender.h"
#include "messaging/send_notify.h"
#include "os/message_map.h"
#include "os/message_queue.h"

namespace messaging_test {

// What a completion handler was given.
struct Completed {
    std::string profile;
    LONG sequence = 0;
    LONG total = 0;
    LONG code = 0;
    LONG source = 0;
    BYTE failed = 0;
    std::string error;
    std::string url;
    std::string reply;
    bool deleted = false; // OnDeleteComplete rather than OnSendComplete
    std::thread::id thread;
};

class CompletionLog {
public:
    void add(QVR::CMFPMsg& message, bool deleted) {
        std::lock_guard lock(mutex_);
        entries_.push_back({message.GetProfileName().utf8(), message.GetSequence(), message.GetTotal(),
                            message.GetResultCode(), message.GetResultSource(), message.GetFailedFlag(),
                            message.GetErrorText().utf8(), message.GetUrl().utf8(),
                            message.GetReplyText().utf8(), deleted, std::this_thread::get_id()});
        changed_.notify_all();
    }
    void passedOver() {
        std::lock_guard lock(mutex_);
        ++passedOver_;
        changed_.notify_all();
    }
    // Once count messages reached a handler (and passed messages were passed over), or the time-out.
    std::vector<Completed> wait(std::size_t count, std::size_t passed = 0,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count && passedOver_ >= passed; });
        return entries_;
    }
    std::vector<Completed> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t passedOverCount() {
        std::lock_guard lock(mutex_);
        return passedOver_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completed> entries_;
    std::size_t passedOver_ = 0;
};

// The completion handlers of a driver, called by the synchronous notifiers on the sender's thread.
class SyncDriver : public QVR::ISendCompletion {
public:
    void OnSendComplete(QVR::CMFPMsg& message) override { complete(message, false); }
    void OnDeleteComplete(QVR::CMFPMsg& message) override { complete(message, true); }
    CompletionLog log;
    std::function<void(QVR::CMFPMsg&)> onComplete; // runs inside each completion

private:
    void complete(QVR::CMFPMsg& message, bool deleted) {
        if (onComplete)
            onComplete(message);
        log.add(message, deleted);
    }
};

// A driver with a window of its own thread: the asynchronous notifiers post to it, and it starts its
// senders there (msgStartSave, msgStartDelete).
class WindowDriver : public CMessageMap, public QVR::ISendCompletion {
public:
    WindowDriver() {
        std::mutex mutex;
        std::condition_variable ready;
        thread_ = std::thread([&] {
            auto& queue = tessaly::os::MessageQueue::current();
            CContainedWindow window(this, 1);
            {
                std::lock_guard lock(mutex);
                window_ = window.Create();
                threadId_ = queue.threadId();
                ready.notify_all();
            }
            queue.run();
        });
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return window_ != nullptr; });
        id_ = thread_.get_id();
    }
    ~WindowDriver() override {
        PostThreadMessage(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

    HWND window() const { return window_; }
    std::thread::id thread() const { return id_; }

    // Keeps the sender as the driver's current one and starts it on the driver's thread.
    void start(QVR::CMFPMsgSender* sender, UINT message = QVR::msgStartSave) {
        {
            std::lock_guard lock(mutex_);
            current_ = sender;
        }
        ASSERT_TRUE(QVR::PostSenderStart(window_, message, *sender));
    }
    // The driver lets go of its sender inside the completion of that message.
    void releaseSenderAt(LONG sequence) {
        std::lock_guard lock(mutex_);
        releaseAt_ = sequence;
    }
    void releaseSender() {
        std::lock_guard lock(mutex_);
        current_ = nullptr;
    }

    void OnSendComplete(QVR::CMFPMsg& message) override { complete(message, false); }
    void OnDeleteComplete(QVR::CMFPMsg& message) override { complete(message, true); }
    // Runs inside each completion, on the driver's thread; set before the sender starts.
    std::function<void(QVR::CMFPMsg&)> onComplete;

    BEGIN_MSG_MAP(WindowDriver)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(QVR::msgSaveComplete, OnNotify)
    MESSAGE_HANDLER(QVR::msgDeleteComplete, OnNotify)
    MESSAGE_HANDLER(QVR::msgStartSave, OnStartSend)
    MESSAGE_HANDLER(QVR::msgStartDelete, OnStartSend)
    END_MSG_MAP()

    CompletionLog log;

private:
    LRESULT OnNotify(UINT msg, WPARAM, LPARAM lParam, BOOL&) {
        const std::unique_ptr<QVR::CMFPMsg> message = QVR::TakePostedMessage(lParam);
        if (!message)
            return 0;
        if (!QVR::ReachesCompletion(*message))
            log.passedOver();
        else if (msg == QVR::msgSaveComplete)
            OnSendComplete(*message);
        else
            OnDeleteComplete(*message);
        return 0;
    }
    LRESULT OnStartSend(UINT, WPARAM, LPARAM lParam, BOOL&) {
        QVR::RunPostedStart(lParam);
        return 0;
    }
    void complete(QVR::CMFPMsg& message, bool deleted) {
        CComPtr<QVR::CMFPMsgSender> released;
        {
            std::lock_guard lock(mutex_);
            if (message.GetSequence() == releaseAt_)
                released = std::move(current_);
        }
        released = nullptr; // inside the completion, on the driver's thread
        if (onComplete)
            onComplete(message);
        log.add(message, deleted);
    }

    std::thread thread_;
    std::thread::id id_;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    std::mutex mutex_;
    CComPtr<QVR::CMFPMsgSender> current_;
    LONG releaseAt_ = -1;
};

// A new sender of that class with its one reference.
template <class Sender>
CComPtr<QVR::CMFPMsgSender> MakeSender(std::unique_ptr<QVR::CMFPMsgBldr> builder,
                                       std::unique_ptr<QVR::ISendNotify> notifier, LONG httpsPort = 443) {
    CComPtr<QVR::CMFPMsgSender> sender;
    sender.Attach(new Sender(std::move(builder), httpsPort, std::move(notifier)));
    EXPECT_EQ(sender->Init(), S_OK);
    return sender;
}

} // namespace messaging_test
