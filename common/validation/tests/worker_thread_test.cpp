// The end of the kept worker: it waits for the counted workers' last steps and joins the one kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "validation/worker_thread.h"

namespace {

using namespace std::chrono_literals;

TEST(KeptWorker, ItsEndWaitsForACountedWorkerAndJoinsTheKeptOne) {
    auto kept = std::make_unique<QVR::detail::KeptWorker>();
    std::atomic<bool> lastStep = false;
    std::atomic<bool> keptRan = false;
    kept->Keep(std::thread([&] {
        std::this_thread::sleep_for(100ms);
        keptRan = true;
    }));
    kept->Starting();
    std::thread counted([&, raw = kept.get()] {
        std::this_thread::sleep_for(200ms);
        lastStep = true;
        raw->Ended();
    });
    kept.reset();
    EXPECT_TRUE(lastStep);
    EXPECT_TRUE(keptRan);
    counted.join();
}

} // namespace
