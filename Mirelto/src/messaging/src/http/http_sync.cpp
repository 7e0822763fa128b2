#include "messaging/http_sync.h"

namespace QVR {

void CHttpSync::BeginBusy() {
    std::lock_guard lock(lock_);
    ++busy_;
}

void CHttpSync::EndBusy() {
    // Notified under the lock: a waiter that returns may destroy this object at once.
    std::lock_guard lock(lock_);
    --busy_;
    changed_.notify_all();
}

void CHttpSync::WaitIdle(LONG others) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return busy_ <= others; });
}

void CHttpSync::TakeNotRunning() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return !running_; });
    running_ = true;
}

void CHttpSync::SetNotRunning() {
    std::lock_guard lock(lock_);
    running_ = false;
    changed_.notify_all();
}

void CHttpSync::WaitNotRunning() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return !running_; });
}

} // namespace QVR
