// A discovery's callback for the tests: every call as a line, with the thread it came on; the records of
// found copiers are copied, as a receiver must.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/bstr.h"
#include "com/objectroot.h"
#include "validation/validation_record.h"

namespace pellwick::testing {

// Records a discovery's calls so that a test on another thread can wait for them. Each callback
// takes the mutex and adds one line through Add, which wakes the waiters; events[i] came on
// threads[i]. The lists are public, so a test that reads them while a discovery runs must hold the
// mutex.
class DiscoveryEvents : public CComObjectRootEx<CComMultiThreadModel>, public IDiscovererCallback {
public:
    BEGIN_COM_MAP(DiscoveryEvents)
    COM_INTERFACE_ENTRY(IDiscovererCallback)
    END_COM_MAP()

    ~DiscoveryEvents() override {
        for (ValidationRecord& record : records)
            QVR::FreeValidationRecord(&record);
    }

    HRESULT OnCopiersFound(LONG count, const char** addresses, DiscoveryResult* results,
                           LONG cookie) override {
        std::unique_lock lock(mutex);
        std::string line = "found " + std::to_string(count) + " #" + std::to_string(cookie);
        for (LONG i = 0; i < count; ++i) {
            line += " " + std::string(addresses[i]);
            // Adds a zeroed record for the copy to fill; the destructor frees what it then holds.
            records.emplace_back();
            QVR::CopyValidationRecord(*results[i].record, records.back());
        }
        Add(line);
        return S_OK;
    }
    HRESULT OnProgress(BSTR address, LONG index, LONG total, LONG cookie) override {
        std::unique_lock lock(mutex);
        Add("progress " + tessaly::com::toUtf8(tessaly::com::view(address)) + " " + std::to_string(index) +
            "/" + std::to_string(total) + " #" + std::to_string(cookie));
        // The line is added before the stop, so WaitFor can already see it. The wait gives up the
        // mutex, so other calls can go on until Unblock.
        if (index == blockAt) {
            blocked = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !blocked; });
        }
        return S_OK;
    }
    HRESULT OnDiscoveryComplete(LONG cookie) override {
        std::lock_guard lock(mutex);
        Add("complete #" + std::to_string(cookie));
        return S_OK;
    }

    // Lines already recorded count too, so an event that came before the call is not missed. The
    // match is by prefix: "found 1" also accepts "found 12 #3". Returns false on time-out.
    bool WaitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            for (const std::string& e : events)
                if (e.starts_with(prefix))
                    return true;
            return false;
        });
    }
    // While blocked in OnProgress of the index, until Unblock.
    bool WaitBlocked(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return blocked; });
    }
    void Unblock() {
        std::lock_guard lock(mutex);
        blocked = false;
        // Keeps a later call with the same index from stopping again.
        blockAt = 0;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::vector<ValidationRecord> records;
    LONG blockAt = 0;

private:
    // The caller must hold the mutex, as both lists are changed together.
    void Add(std::string line) {
        events.push_back(std::move(line));
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool blocked = false;
};

} // namespace pellwick::testing
