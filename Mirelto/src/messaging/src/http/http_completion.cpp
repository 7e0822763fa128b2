/*
 * Blocks a thread until an HTTP request reports its done state. Arm must precede each new start,
 * or Wait returns on the earlier finish.
 */
#include "messaging/http_completion.h"

namespace QVR {

void CHttpCompletion::OnStateChange(LONG state) {
    if (state != CHttpRequest::stateDone)
        return;
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
}

void CHttpCompletion::Arm() {
    std::lock_guard lock(mutex_);
    finished_ = false;
}

void CHttpCompletion::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return finished_; });
}

} // namespace QVR
