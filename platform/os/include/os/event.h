// An unnamed event of this process: set, reset, waited on with a time-out, and pollable as a file descriptor.
#pragma once

#include <mutex>

#include "os/unique_fd.h"
#include "os/wait.h"

namespace tessaly::os {

class Event {
public:
    enum class Reset {
        Manual, // stays set until reset
        Auto,   // one successful wait takes the signal
    };

    explicit Event(Reset reset = Reset::Auto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    WaitResult wait(Timeout timeout = kInfinite);

    // Readable while the event is set; for waiting on it in a poll loop together with other sources.
    int pollFd() const noexcept { return fd_.get(); }
    // After pollFd() turned readable: whether the signal is (still) there; takes it for an auto-reset event.
    bool tryAcquire();

private:
    void clearLocked();

    Reset mode_;
    std::mutex mutex_;
    bool set_ = false;
    UniqueFd fd_;
};

} // namespace tessaly::os
