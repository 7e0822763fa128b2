// The worker threads of asynchronous validations and discoveries. A worker holds a reference to its object
// for its whole run, so the object's final release may come on a worker: that one cannot join itself and is
// kept, to be joined when the next one is kept or when the library or the program ends, so that neither ends
// while the worker still runs its last steps (the SNMP library's state of the thread would be lost). The
// others are joined. No worker is ended from outside.
#pragma once

#include <mutex>
#include <thread>
#include <utility>

namespace QVR {

namespace detail {

// The last worker that let its object go.
class KeptWorker {
public:
    KeptWorker() = default;
    KeptWorker(const KeptWorker&) = delete;
    KeptWorker& operator=(const KeptWorker&) = delete;
    ~KeptWorker() { Keep(std::thread()); }

    // Keeps the worker and joins the one kept before.
    void Keep(std::thread worker) {
        std::thread previous;
        {
            const std::lock_guard lock(lock_);
            previous = std::exchange(kept_, std::move(worker));
        }
        if (previous.joinable())
            previous.join();
    }

private:
    std::mutex lock_;
    std::thread kept_;
};

// Made when first needed, after the workers started the libraries they use, so it ends before them.
inline KeptWorker& keptWorker() {
    static KeptWorker kept;
    return kept;
}

} // namespace detail

inline void JoinWorker(std::thread& worker) {
    if (worker.get_id() == std::this_thread::get_id())
        detail::keptWorker().Keep(std::move(worker));
    else if (worker.joinable())
        worker.join();
}

} // namespace QVR
