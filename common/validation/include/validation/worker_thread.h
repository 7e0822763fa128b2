// The worker threads of asynchronous validations and discoveries, and of the HTTP client. A worker holds a
// reference to its object for its whole run, so the object's final release may come on a worker: that one
// cannot join itself and is kept, to be joined when the next one is kept or when the library or the program
// ends, so that neither ends while the worker still runs its last steps (the SNMP library's state of the
// thread would be lost). The others are joined. A counted worker is detached, and the library's end waits for
// its last step, a few seconds at most: a worker still waiting for a copier, or for a caller whose apartment
// is the ending thread's, is left to the program's end. No worker is ended from outside.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace QVR {

namespace detail {

// The last worker that let its object go, and the count of the workers whose end is waited for.
class KeptWorker {
public:
    KeptWorker() = default;
    KeptWorker(const KeptWorker&) = delete;
    KeptWorker& operator=(const KeptWorker&) = delete;

    // How long the library's end waits for the counted workers.
    static constexpr std::chrono::seconds kEndBound{2};

    // Waits until no counted worker runs, at most bound, and joins the kept one.
    void End(std::chrono::milliseconds bound) {
        {
            std::unique_lock lock(lock_);
            ended_.wait_for(lock, bound, [this] { return running_ == 0; });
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

// The library's end of the kept worker.
struct KeptWorkerEnd {
    KeptWorker& kept;
    ~KeptWorkerEnd() { kept.End(KeptWorker::kEndBound); }
};

// Made when first needed, after the workers started the libraries they use, so that its end comes before
// theirs. It is never destroyed: a worker still running after the end's bound may yet count itself out.
inline KeptWorker& keptWorker() {
    static KeptWorker& kept = *new KeptWorker;
    static const KeptWorkerEnd end{kept};
    return kept;
}

} // namespace detail

// Starts work on a worker of its own, detached, that the library's end waits for (a bounded time): work's
// own last steps may end the library (the last release of its object, of the library's last object), so
// work and what it holds are gone before the worker counts itself out, its last step. The worker's id;
// throws std::system_error when no thread can be made.
template <class Work>
std::thread::id StartCountedWorker(Work work) {
    detail::KeptWorker& kept = detail::keptWorker();
    kept.Starting();
    try {
        std::thread worker([work = std::move(work), &kept]() mutable {
            work();
            { [[maybe_unused]] const Work gone = std::move(work); }
            kept.Ended();
        });
        const std::thread::id id = worker.get_id();
        worker.detach();
        return id;
    } catch (const std::system_error&) {
        kept.Ended();
        throw;
    }
}

inline void JoinWorker(std::thread& worker) {
    if (worker.get_id() == std::this_thread::get_id())
        detail::keptWorker().Keep(std::move(worker));
    else if (worker.joinable())
        worker.join();
}

} // namespace QVR
