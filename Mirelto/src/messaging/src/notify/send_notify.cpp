#include "messaging/send_notify.h"

namespace QVR {

bool ReachesCompletion(const CMFPMsg& message) {
    return message.GetVerb().view() == u"POST";
}

std::unique_ptr<CMFPMsg> TakePostedMessage(LPARAM lParam) {
    return std::unique_ptr<CMFPMsg>(reinterpret_cast<CMFPMsg*>(lParam));
}

namespace detail {

HRESULT SyncNotifier::Send(std::unique_ptr<CMFPMsg> message) {
    if (message && ReachesCompletion(*message))
        (driver_.*completion_)(*message);
    return S_OK;
}

HRESULT AsyncNotifier::Send(std::unique_ptr<CMFPMsg> message) {
    if (message && PostMessage(window_, message_, 0, reinterpret_cast<LPARAM>(message.get())))
        static_cast<void>(message.release()); // the window's handler owns it now
    return S_OK;
}

} // namespace detail

} // namespace QVR
