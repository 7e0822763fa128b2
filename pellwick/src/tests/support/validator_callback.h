// A free-threaded IValidatorCallback for the tests: it keeps a copy of each answer with the thread it came
// on, and lets the test wait for the first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/comobject.h"
#include "com/objectroot.h"
#include "validation/validation_record.h"

namespace pellwick::testing {

class ValidatorCallback : public CComObjectRootEx<CComMultiThreadModel>, public IValidatorCallback {
public:
    BEGIN_COM_MAP(ValidatorCallback)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()

    struct Answer {
        std::string address;
        LONG cookie = 0;
        std::thread::id thread;
        ValidationRecord record{};
    };

    ~ValidatorCallback() override {
        for (Answer& answer : answers_)
            QVR::FreeValidationRecord(&answer.record);
    }

    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG cookie) override {
        std::this_thread::sleep_for(delay_);
        Answer answer{address, cookie, std::this_thread::get_id(), {}};
        QVR::CopyValidationRecord(*record, answer.record);
        std::lock_guard lock(lock_);
        answers_.push_back(answer);
        changed_.notify_all();
        return S_OK;
    }

    // The answers so far, once there is at least one or the time-out passed.
    const std::vector<Answer>& Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, timeout, [this] { return !answers_.empty(); });
        return answers_;
    }

    // Until at least count answers came; false after the time-out.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
    }

    // Each answer is taken only after this time.
    void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }

private:
    std::chrono::milliseconds delay_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

} // namespace pellwick::testing
