// The inside of a thread's message queue, shared by the queue, the window table and the timers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "os/message_queue.h"

#include <glib.h>

namespace tessaly::os {

namespace detail {

// A SendMessage in flight: the sender waits until the target's thread completes it.
struct SentCall {
    MSG msg;
    GMainContext* waiter = nullptr; // the sender's context, woken at completion (may be null)
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    LRESULT result = 0;

    ~SentCall();
    void complete(LRESULT value);
};

struct Window {
    HWND id;
    std::weak_ptr<MessageQueue::State> queue;
    WindowProc proc;
};

std::shared_ptr<Window> findWindow(HWND hwnd);
std::shared_ptr<MessageQueue::State> queueOfWindow(HWND hwnd);
// Runs the window procedure on the calling thread (the window's); 0 when the window is gone.
LRESULT callWindow(HWND hwnd, const MSG& msg);
void forgetWindow(HWND hwnd);
void forgetWindowsOf(const MessageQueue::State& queue);

// The queue of a thread, when that thread made one.
std::shared_ptr<MessageQueue::State> queueOfThread(DWORD threadId);
// The calling thread's queue when it has one (does not make one).
std::shared_ptr<MessageQueue::State> currentQueueIfAny();

} // namespace detail

struct MessageQueue::State {
    DWORD thread = 0;
    GMainContext* context = nullptr;
    bool pushedContext = false;
    GSource* source = nullptr;

    std::mutex mutex; // guards everything below
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<detail::SentCall>> sent;
    int sendWaits = 0; // SendMessage calls this thread waits in: only sent messages are served then
    std::map<std::pair<HWND, UINT_PTR>, GSource*> timers;
    std::set<std::pair<HWND, UINT_PTR>> timersQueued; // one WM_TIMER per timer waits at most
    UINT_PTR nextThreadTimer = 1;

    std::optional<int> quit;
    std::function<bool()> onIdle;
    GSource* idle = nullptr;
    std::function<void(const MSG&)> onThreadMessage;
    std::function<void(int)> onQuit;

    // Queues a message and wakes the thread; false when the queue has ended.
    bool post(const MSG& msg);
    bool hasWork();
    void dispatchOne();
    void scheduleIdle();
    void removeTimersOf(HWND hwnd);
    void shutDown();
};

} // namespace tessaly::os
