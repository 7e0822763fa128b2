// The end of the kept worker: it waits for the counted workers' last steps, a bounded time, and joins the
// one kept; a counted worker lets go of its work before its last step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "validation/worker_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(KeptWorker, ItsEndWaitsForACountedWorkerAndJoinsTheKeptOne) {
    QVR::detail::KeptWorker kept;
    std::atomic<bool> lastStep = false;
    std::atomic<bool> keptRan = false;
    kept.Keep(std::thread([&] {
        std::this_thread::sleep_for(100ms);
        keptRan = true;
    }));
    kept.Starting();
    std::thread counted([&] {
        std::this_thread::sleep_for(200ms);
        lastStep = true;
        kept.Ended();
    });
    kept.End(10s);
    EXPECT_TRUE(lastStep);
    EXPECT_TRUE(keptRan);
    counted.join();
}

// A worker that does not end (waiting for a copier, or for the ending thread) holds the end up to its bound.
TEST(KeptWorker, ItsEndWaitsNoLongerThanItsBound) {
    QVR::detail::KeptWorker kept;
    kept.Starting();
    std::atomic<bool> lastStep = false;
    std::thread counted([&] {
        std::this_thread::sleep_for(3s);
        lastStep = true;
        kept.Ended();
    });
    const auto started = Clock::now();
    kept.End(200ms);
    EXPECT_LT(Clock::now() - started, 2s) << "the end waited past its bound";
    EXPECT_FALSE(lastStep);
    counted.join();
}

// What the work held is gone once the library's end has waited.
TEST(StartCountedWorker, TheEndWaitsUntilWhatTheWorkHeldIsGone) {
    std::atomic<bool> held = true;
    // Slow to go, so that an end that does not wait for it comes first.
    struct Held {
        std::atomic<bool>& held;
        ~Held() {
            std::this_thread::sleep_for(300ms);
            held = false;
        }
    };
    QVR::StartCountedWorker([kept = std::make_shared<Held>(held)] {});
    QVR::detail::keptWorker().End(10s);
    EXPECT_FALSE(held);
}

} // namespace
