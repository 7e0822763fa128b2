/*
 * Tests the message queue that each thread owns: sends and posts across threads, timers, and the
 * idle, quit and thread-message handlers. Many tests pump the test thread's own queue with
 * waitServing, serveUntil or run, while others talk to a WindowThread that pumps a second one.
 * Window procedures and handlers often refer to locals of a test, so they are destroyed or cleared
 * before it returns; later tests on the same thread use the same queue.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/clock.h"
#include "os/message_map.h"
#include "os/message_queue.h"

using namespace tessaly::os;
using namespace std::chrono_literals;

namespace {

constexpr UINT WM_ECHO = WM_USER + 1;
constexpr UINT WM_RECORD = WM_USER + 2;

// A thread with its own queue and one window that records what it gets and answers WM_ECHO with wParam + 1.
class WindowThread {
public:
    // Returns only after the new thread has stored its id and window handle, so callers can use
    // both at once. The event also orders those writes before the reads.
    WindowThread() {
        Event ready(Event::Reset::Manual);
        thread_ = std::thread([&] {
            auto& queue = MessageQueue::current();
            threadId_ = queue.threadId();
            // The window procedure keeps a pointer to this object, so the object must stay in
            // place until the thread has ended; the destructor sees to that through stop().
            window_ = queue.createWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
                if (msg == WM_RECORD)
                    seen_.push_back(static_cast<int>(wParam));
                return msg == WM_ECHO ? static_cast<LRESULT>(wParam + 1) : 0;
            });
            ready.set();
            exitCode_ = queue.run();
        });
        ready.wait();
    }
    ~WindowThread() { stop(); }

    // Posts WM_QUIT with exit code 7 and joins the thread. A second call, such as the destructor's
    // after an explicit stop, finds nothing to join and returns the stored code.
    int stop() {
        if (thread_.joinable()) {
            PostThreadMessage(threadId_, WM_QUIT, 7, 0);
            thread_.join();
        }
        return exitCode_;
    }

    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    // The window thread fills this vector without a lock, so it may be read only after stop() has
    // joined that thread.
    const std::vector<int>& seen() const { return seen_; }

private:
    std::thread thread_;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    std::vector<int> seen_;
    int exitCode_ = -1;
};

TEST(MessageQueue, CrossThreadSendMessageIsServedByTheTargetLoop) {
    WindowThread target;
    EXPECT_EQ(SendMessage(target.window(), WM_ECHO, 41, 0), 42);
    EXPECT_EQ(target.stop(), 7);
}

TEST(MessageQueue, PostedMessagesArriveInOrderBeforeQuit) {
    WindowThread target;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(PostMessage(target.window(), WM_RECORD, static_cast<WPARAM>(i), 0));
    // The quit message is queued behind the 100 posts, and stop() joins, so the record is complete
    // once it returns.
    target.stop();
    ASSERT_EQ(target.seen().size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(target.seen()[static_cast<std::size_t>(i)], i);
}

TEST(MessageQueue, WaitingSenderServesMessagesSentToItself) {
    auto& queue = MessageQueue::current();
    HWND mine = queue.createWindow(
        [](HWND, UINT, WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam * 2); });
    HWND relay = nullptr;
    DWORD relayThread = 0;
    Event ready(Event::Reset::Manual);
    std::thread other([&] {
        auto& otherQueue = MessageQueue::current();
        relayThread = otherQueue.threadId();
        // While handling a message from the main thread it sends one back, which the waiting main thread
        // serves.
        relay = otherQueue.createWindow([mine](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
            return msg == WM_ECHO ? SendMessage(mine, WM_ECHO, wParam, 0) + 1 : 0;
        });
        ready.set();
        otherQueue.run();
    });
    ready.wait();
    // The relay gets 20 and sends it back to this thread, which answers 40 from inside its own
    // SendMessage; the relay adds 1, giving 41. If a waiting sender served nothing, the two
    // threads would block each other for good.
    EXPECT_EQ(SendMessage(relay, WM_ECHO, 20, 0), 41);
    PostThreadMessage(relayThread, WM_QUIT, 0, 0);
    other.join();
    DestroyWindow(mine);
}

TEST(MessageQueue, WaitOnAnEventKeepsServingMessages) {
    auto& queue = MessageQueue::current();
    int served = 0;
    // The procedure runs on the thread that owns the window, whoever sends the message, so the
    // counter needs no lock.
    HWND mine = queue.createWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++served; });
    Event done;
    std::thread other([&] {
        SendMessage(mine, WM_USER, 0, 0);
        PostMessage(mine, WM_USER, 0, 0);
        SendMessage(mine, WM_USER, 0, 0);
        done.set();
    });
    EXPECT_EQ(queue.waitServing(done), WaitResult::Signaled);
    other.join();
    // The event only shows that the two sends were answered and the post was queued. Serving
    // continues until the posted message has been counted too.
    EXPECT_EQ(queue.serveUntil([&] { return served == 3; }), true);
    // The wait above used up the signal, so this one finds the event clear and times out at once.
    EXPECT_EQ(queue.waitServing(done, 0ms), WaitResult::TimedOut);
    DestroyWindow(mine);
}

TEST(MessageQueue, TimersPostWmTimerUntilKilled) {
    auto& queue = MessageQueue::current();
    int ticks = 0;
    HWND mine = queue.createWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_TIMER && wParam == 5)
            ++ticks;
        return 0;
    });
    EXPECT_EQ(SetTimer(mine, 5, 1), 5u);
    EXPECT_TRUE(queue.serveUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(KillTimer(mine, 5));
    // The first call removed the timer, so a second one has nothing to kill and reports failure.
    EXPECT_FALSE(KillTimer(mine, 5));

    int threadTicks = 0;
    queue.setThreadMessageHandler([&](const MSG& msg) { threadTicks += msg.message == WM_TIMER; });
    // Without a window the requested id does not count: the call picks one itself, and the ticks
    // go to the thread message handler.
    const UINT_PTR id = SetTimer(nullptr, 0, 1);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(queue.serveUntil([&] { return threadTicks >= 2; }));
    EXPECT_TRUE(KillTimer(nullptr, id));
    // The handler refers to the local threadTicks and must not outlive this test.
    queue.setThreadMessageHandler(nullptr);
    DestroyWindow(mine);
}

// A timer procedure is a plain function pointer and cannot capture a local, so the count is kept
// in a global.
int g_procTicks = 0;
void countTick(HWND, UINT msg, UINT_PTR id, DWORD) {
    g_procTicks += msg == WM_TIMER && id == 8;
}

TEST(MessageQueue, TimerProcedureIsCalledInPlaceOfTheWindow) {
    auto& queue = MessageQueue::current();
    int windowTicks = 0;
    HWND mine = queue.createWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        windowTicks += msg == WM_TIMER;
        return 0;
    });
    EXPECT_EQ(SetTimer(mine, 8, 1, countTick), 8u);
    EXPECT_TRUE(queue.serveUntil([&] { return g_procTicks >= 2; }));
    EXPECT_TRUE(KillTimer(mine, 8));
    EXPECT_EQ(windowTicks, 0);
    DestroyWindow(mine);
}

TEST(MessageQueue, TimerOfAnotherThreadsWindowIsRefused) {
    WindowThread target;
    // Only the thread that owns a window may set timers on it; 0 is the failure result.
    EXPECT_EQ(SetTimer(target.window(), 1, 10), 0u);
}

TEST(MessageQueue, IdleHandlerRunsWhenNothingWaits) {
    auto& queue = MessageQueue::current();
    int idle = 0;
    // The return value asks for another idle call. The first two calls return true, and the third
    // raises the count to 3 and returns false, which ends them.
    queue.setIdleHandler([&] { return ++idle < 3; });
    EXPECT_TRUE(queue.serveUntil([&] { return idle == 3; }));
    queue.setIdleHandler(nullptr);
}

TEST(MessageQueue, QuitHandlerAndThreadMessagesReachTheirHandlers) {
    auto& queue = MessageQueue::current();
    std::vector<UINT> got;
    int quitCode = -1;
    queue.setThreadMessageHandler([&](const MSG& msg) { got.push_back(msg.message); });
    queue.setQuitHandler([&](int code) { quitCode = code; });
    PostThreadMessage(GetCurrentThreadId(), WM_APP + 3, 0, 0);
    PostQuitMessage(9);
    // The thread message was posted before the quit, so run() hands it to its handler first and
    // then returns 9.
    EXPECT_EQ(queue.run(), 9);
    EXPECT_EQ(quitCode, 9);
    EXPECT_EQ(got, std::vector<UINT>{WM_APP + 3});
    queue.setThreadMessageHandler(nullptr);
    queue.setQuitHandler(nullptr);
}

TEST(MessageQueue, WorkerThreadsServeAContextOfTheirOwn) {
    GMainContext* workerContext = nullptr;
    std::thread([&] {
        // currentIfAny() only looks and gives null on a new thread; current() creates the queue on
        // first use.
        EXPECT_EQ(MessageQueue::currentIfAny(), nullptr);
        workerContext = MessageQueue::current().context();
        EXPECT_EQ(MessageQueue::currentIfAny(), &MessageQueue::current());
    }).join();
    // The worker has ended by now, so its context pointer is only compared and must not be
    // dereferenced.
    EXPECT_NE(workerContext, MessageQueue::current().context());
}

TEST(MessageQueue, MessagesToMissingWindowsOrThreadsFail) {
    WindowThread target;
    const HWND gone = target.window();
    EXPECT_TRUE(IsWindow(gone));
    target.stop();
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessage(gone, WM_RECORD, 0, 0));
    // A live window would answer 2 here; 0 is what a sender gets when the window is gone.
    EXPECT_EQ(SendMessage(gone, WM_ECHO, 1, 0), 0);
    EXPECT_FALSE(PostThreadMessage(target.threadId(), WM_USER, 0, 0));
}

} // namespace
