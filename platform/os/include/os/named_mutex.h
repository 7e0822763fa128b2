// A mutex shared by name between the processes of one data root. It is recursive per thread, and a wait
// reports Abandoned when the previous owner (thread or process) ended while holding it.
#pragma once

#include <string>
#include <string_view>

#include "os/wait.h"

namespace tessaly::os {

class NamedMutex {
public:
    // Opens the mutex of that name, creating it when no process has it yet.
    explicit NamedMutex(std::string_view name);
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    const std::string& name() const noexcept { return name_; }

    // Signaled or Abandoned: the calling thread now owns the mutex (once more, when it owned it already).
    WaitResult wait(Timeout timeout = kInfinite);
    // Gives up one level of ownership; throws OsError when the calling thread does not own the mutex.
    void release();

private:
    struct Shared;
    std::string name_;
    Shared* shared_; // lives as long as the process: a robust mutex must stay mapped while a thread owns it
};

// Owns a named mutex for one scope. owned() is false after a time-out.
class NamedMutexLock {
public:
    explicit NamedMutexLock(NamedMutex& mutex, Timeout timeout = kInfinite)
        : mutex_(mutex), result_(mutex.wait(timeout)) {}
    ~NamedMutexLock() {
        if (owned())
            mutex_.release();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    bool owned() const noexcept { return result_ != WaitResult::TimedOut; }
    WaitResult result() const noexcept { return result_; }

private:
    NamedMutex& mutex_;
    WaitResult result_;
};

} // namespace tessaly::os
