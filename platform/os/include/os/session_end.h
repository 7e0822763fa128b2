// The end of the desktop session and of the process. SIGTERM, or the session manager's end or stop, runs
// the clean-up handler on the main context and ends the process; a clean-up that does not finish within the
// grace period is cut short by SIGALRM. Where the desktop offers a session manager on the session bus
// (org.gnome.SessionManager), the process registers as its client and answers its query whether the
// session may end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tessaly::os {

class SessionEnd {
public:
    struct Handlers {
        std::function<bool()> mayEnd; // the session manager asks; false answers "not now"
        std::function<void()> ending; // clean-up before the process ends
    };

    // One per process, made on the main thread, whose default main context must be served.
    SessionEnd(const std::string& appId, Handlers handlers,
               std::chrono::seconds grace = std::chrono::seconds(10));
    ~SessionEnd();
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    // Whether a session manager took this process as its client.
    bool registered() const noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace tessaly::os
