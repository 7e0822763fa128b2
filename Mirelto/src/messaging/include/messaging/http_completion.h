// CHttpCompletion: the hook that lets a thread wait for the end (state 4) of a CHttpRequest's exchange.
#pragma once

#include <condition_variable>
#include <mutex>

#include "messaging/http_request.h"

namespace QVR {

class CHttpCompletion : public CHttpEvents {
public:
    void OnStateChange(LONG state) override;
    // Before each exchange: its end is still to come.
    void Arm();
    // Until the exchange armed for has ended.
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

} // namespace QVR
