// Cookies of asynchronous operations drawn from several threads at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "com/cookie.h"

namespace {

TEST(NextCookie, PositiveAndUniqueAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    // The outer vector gets its full size before the threads start and each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<long>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[t].push_back(tessaly::com::nextCookie());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<long> all;
    for (const auto& cookies : drawn) {
        for (const long cookie : cookies) {
            EXPECT_GT(cookie, 0);
            all.insert(cookie);
        }
    }
    // The set drops duplicates, so it reaches 8 * 2000 = 16000 only if no cookie was drawn twice.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

} // namespace
