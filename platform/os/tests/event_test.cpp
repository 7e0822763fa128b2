/*
 * Checks the event's two reset modes through zero-length waits, which read the state without
 * blocking, and then its use across threads and through poll(2). A successful wait clears an
 * auto-reset event, so the order of the waits matters in these tests.
 */
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>

#include "os/event.h"

using namespace tessaly::os;
using namespace std::chrono_literals;

namespace {

TEST(Event, AutoResetEventReleasesOneWait) {
    Event event(Event::Reset::Auto, true);
    EXPECT_EQ(event.wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(event.wait(0ms), WaitResult::TimedOut);
}

TEST(Event, ManualResetEventStaysSetUntilReset) {
    Event event(Event::Reset::Manual);
    EXPECT_EQ(event.wait(0ms), WaitResult::TimedOut);
    event.set();
    // A second set on an event already set adds nothing: the single reset below is enough to clear
    // it.
    event.set();
    EXPECT_EQ(event.wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(event.wait(0ms), WaitResult::Signaled);
    event.reset();
    EXPECT_EQ(event.wait(0ms), WaitResult::TimedOut);
}

TEST(Event, SetFromAnotherThreadEndsAnEndlessWait) {
    Event event;
    std::thread setter([&] { event.set(); });
    EXPECT_EQ(event.wait(), WaitResult::Signaled);
    setter.join();
}

TEST(Event, PollFdIsReadableExactlyWhileSet) {
    Event event(Event::Reset::Manual);
    pollfd pfd{event.pollFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 0), 0);
    event.set();
    EXPECT_EQ(::poll(&pfd, 1, 0), 1);
    event.reset();
    EXPECT_EQ(::poll(&pfd, 1, 0), 0);
}

} // namespace
