// The worker threads of asynchronous validations and discoveries, and of the HTTP client. A worker holds a
// reference to its object for its whole run, so the object's final release may come on a worker: that one
// cannot join itself and is kept, to be joined when the next one is kept or when the library or the program
// ends, so that neither ends while the worker still runs its last steps (the SNMP library's state of the
// thread would be lost). The others are joined. A counted worker keeps itself at its end, and the library's
// end waits for its last step. No worker is ended from outside.
#pragma once

#include <condition_variable>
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
    ~KeptWorker() {
        {
            std::unique_lock lock(lock_);
            ended_.wait(lock, [this] { return running_ == 0; });
        }
        Keep(std::thread());
    }

    // A counted worker is about to start; it has taken its last step.
    void Starting() {
        const std::lock_guard lock(lock_);
        ++running_;
    }
    void Ended() {
        const std::lock_guard lock(lock_);
        if (--running_ == 0)
            ended_.notify_all();
    }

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
    std::condition_variable ended_;
    int running_ = 0;
    std::thread kept_;
};

// Made when first needed, after the workers started the libraries they use, so it ends before them; it
// ends once no counted worker runs.
inline KeptWorker& keptWorker() {
    static KeptWorker kept;
    return kept;
}

} // namespace detail

// Around a worker whose own last steps may end the library (the last release of its object, of the
// library's last object): from before it starts to its very last step, so that the library's end waits for
// it.
inline void CountWorker() {
    detail::keptWorker().Starting();
}
inline void UncountWorker() {
    detail::keptWorker().Ended();
}

// A counted worker's own thread at its end, joined later.
inline void KeepWorker(std::thread self) {
    detail::keptWorker().Keep(std::move(self));
}

inline void JoinWorker(std::thread& worker) {
    if (worker.get_id() == std::this_thread::get_id())
        detail::keptWorker().Keep(std::move(worker));
    else if (worker.joinable())
        worker.join();
}

} // namespace QVR
