// The completion notifiers: through them a sender hands each finished message back to the driver that asked
// for the sending. The synchronous ones call the driver's completion handler on the sender's thread; the
// asynchronous ones post the message to the driver's window, so that it completes on the driver's thread.
#pragma once

#include <cstddef>
#include <memory>

#include "com/hresult.h"
#include "messaging/mfp_msg.h"
#include "os/window_message.h"

namespace QVR {

// The messages of a driver's window (message map 1). 1234 and 1236 carry a finished message, which the
// handler owns (TakePostedMessage); 1235 and 1237 carry an asynchronous sender to start (RunPostedStart).
inline constexpr UINT msgSaveComplete = 1234;
inline constexpr UINT msgStartSave = 1235;
inline constexpr UINT msgDeleteComplete = 1236;
inline constexpr UINT msgStartDelete = 1237;

class ISendNotify {
public:
    virtual ~ISendNotify() = default;
    // Called once for every finished message, which passes to the notifier; answers 0.
    virtual HRESULT Send(std::unique_ptr<CMFPMsg> message) = 0;
};

// What a driver offers the synchronous notifiers: its completion of a saved and of a deleted profile's
// message, called with messages that ReachesCompletion accepts.
class ISendCompletion {
public:
    virtual ~ISendCompletion() = default;
    virtual void OnSendComplete(CMFPMsg& message) = 0;
    virtual void OnDeleteComplete(CMFPMsg& message) = 0;
};

// Whether a finished message goes to the driver's completion: its verb is exactly "POST".
bool ReachesCompletion(const CMFPMsg& message);

// The handler of 1234 and 1236 on the driver's thread: the message posted with it, owned from here on.
std::unique_ptr<CMFPMsg> TakePostedMessage(LPARAM lParam);
// After the driver's window is gone, which drops what is still queued for it: deletes the messages posted
// to it that no handler took, and answers how many.
std::size_t ForgetPostedMessages(HWND driverWindow);

namespace detail {

class SyncNotifier : public ISendNotify {
public:
    HRESULT Send(std::unique_ptr<CMFPMsg> message) override;

protected:
    using Completion = void (ISendCompletion::*)(CMFPMsg&);
    SyncNotifier(ISendCompletion& driver, Completion completion) : driver_(driver), completion_(completion) {}

private:
    ISendCompletion& driver_;
    Completion completion_;
};

class AsyncNotifier : public ISendNotify {
public:
    // The message goes with the post; a post that fails (the window is gone) deletes it.
    HRESULT Send(std::unique_ptr<CMFPMsg> message) override;

protected:
    AsyncNotifier(HWND driverWindow, UINT windowMessage) : window_(driverWindow), message_(windowMessage) {}

private:
    HWND window_;
    UINT message_;
};

} // namespace detail

// Saves: the driver's OnSendComplete.
class CNotifySync : public detail::SyncNotifier {
public:
    explicit CNotifySync(ISendCompletion& driver) : SyncNotifier(driver, &ISendCompletion::OnSendComplete) {}
};

// Deletes: the driver's OnDeleteComplete.
class CAutoDelNotifySync : public detail::SyncNotifier {
public:
    explicit CAutoDelNotifySync(ISendCompletion& driver)
        : SyncNotifier(driver, &ISendCompletion::OnDeleteComplete) {}
};

// Saves: 1234 posted to the driver's window.
class CNotifyAsync : public detail::AsyncNotifier {
public:
    explicit CNotifyAsync(HWND driverWindow) : AsyncNotifier(driverWindow, msgSaveComplete) {}
};

// Deletes: 1236 posted to the driver's window.
class CAutoDelNotifyAsync : public detail::AsyncNotifier {
public:
    explicit CAutoDelNotifyAsync(HWND driverWindow) : AsyncNotifier(driverWindow, msgDeleteComplete) {}
};

} // namespace QVR
