// CHttpSync: the busy count of an HTTP client object and the two waits its owner and its worker make on it:
// until no exchange runs (idle), and until no worker runs, so that at most one runs at a time.
#pragma once

#include <condition_variable>
#include <mutex>

#include "com/types.h"

namespace QVR {

class CHttpSync {
public:
    CHttpSync() = default;
    virtual ~CHttpSync() = default;
    CHttpSync(const CHttpSync&) = delete;
    CHttpSync& operator=(const CHttpSync&) = delete;

protected:
    // An exchange begins and ends; idle while none is under way.
    void BeginBusy();
    void EndBusy();
    // Until at most `others` exchanges are under way.
    void WaitIdle(LONG others = 0);

    // Until no worker runs, then marks one as running.
    void TakeNotRunning();
    // A worker ended (or was never started).
    void SetNotRunning();
    // Until no worker runs.
    void WaitNotRunning();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    LONG busy_ = 0;
    bool running_ = false;
};

} // namespace QVR
