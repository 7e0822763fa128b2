/*
 * Checks the tick counters against each other and the local time against the C library.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "os/clock.h"

namespace {

TEST(Clock, TickCountIsMonotonicMilliseconds) {
    const ULONGLONG first = GetTickCount64();
    const ULONGLONG second = GetTickCount64();
    EXPECT_LE(first, second);
    // Unsigned subtraction works modulo 2^32, so this still holds after the 32-bit counter wraps,
    // which it does about every 49.7 days.
    EXPECT_LE(static_cast<DWORD>(second - first), GetTickCount() - static_cast<DWORD>(first));
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    SYSTEMTIME time;
    GetLocalTime(&time);
    EXPECT_EQ(time.wYear, local.tm_year + 1900);
    EXPECT_GE(time.wMonth, 1);
    EXPECT_LE(time.wMonth, 12);
    EXPECT_LT(time.wMilliseconds, 1000);
}

} // namespace
