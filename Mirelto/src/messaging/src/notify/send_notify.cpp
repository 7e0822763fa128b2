#include "messaging/send_notify.h"

#include <map>
#include <mutex>
#include <vector>

namespace QVR {
namespace {

// The messages posted to windows that no handler took yet, with the window of each.
struct Posted {
    std::mutex lock;
    std::map<CMFPMsg*, HWND> queued;
};

// Never destroyed: a sender's thread may still post while the process ends.
Posted& posted() {
    static Posted& all = *new Posted;
    return all;
}

} // namespace

bool ReachesCompletion(const CMFPMsg& message) {
    return message.GetVerb().view() == u"POST";
}

std::unique_ptr<CMFPMsg> TakePostedMessage(LPARAM lParam) {
    auto* message = reinterpret_cast<CMFPMsg*>(lParam);
    Posted& all = posted();
    std::lock_guard lock(all.lock);
    all.queued.erase(message);
    return std::unique_ptr<CMFPMsg>(message);
}

std::size_t ForgetPostedMessages(HWND driverWindow) {
    std::vector<std::unique_ptr<CMFPMsg>> dropped;
    Posted& all = posted();
    std::lock_guard lock(all.lock);
    std::erase_if(all.queued, [&](const auto& entry) {
        if (entry.second != driverWindow)
            return false;
        dropped.emplace_back(entry.first);
        return true;
    });
    return dropped.size();
}

namespace detail {

HRESULT SyncNotifier::Send(std::unique_ptr<CMFPMsg> message) {
    if (message && ReachesCompletion(*message))
        (driver_.*completion_)(*message);
    return S_OK;
}

HRESULT AsyncNotifier::Send(std::unique_ptr<CMFPMsg> message) {
    if (!message)
        return S_OK;
    // Recorded with the post, so that a window forgotten meanwhile cannot take it twice.
    Posted& all = posted();
    std::lock_guard lock(all.lock);
    all.queued.emplace(message.get(), window_);
    if (PostMessage(window_, message_, 0, reinterpret_cast<LPARAM>(message.get())))
        static_cast<void>(message.release()); // the window's handler owns it now
    else
        all.queued.erase(message.get());
    return S_OK;
}

} // namespace detail

} // namespace QVR
