/*
 * Gives a thread a Windows-style message queue that runs on a GLib main context. Other threads
 * append to the queue's State under its mutex and wake the context; the owning thread then takes
 * out one entry per dispatch and calls the window or handler. A queue is created on the first call
 * to current() and is shut down when its thread ends. Sent calls go before posted messages, and
 * the idle handler runs at lower priority. Callbacks run with the mutex released, because they may
 * use the queue again.
 */
#include "os/message_queue.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include <sys/syscall.h>
#include <unistd.h>

#include "os/clock.h"
#include "queue_state.h"

#include <glib-unix.h>

namespace tessaly::os {

namespace {

// Guards g_queues, which finds queues by thread id. Its weak pointers leave the lifetime of a
// queue to its thread.
std::mutex g_queuesLock;
std::unordered_map<DWORD, std::weak_ptr<MessageQueue::State>> g_queues;

// The GSource has to come first: GLib allocates the block and passes GSource pointers, which the
// functions below cast back to QueueSource.
struct QueueSource {
    GSource base;
    MessageQueue::State* state;
};

gboolean prepareQueue(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<QueueSource*>(source)->state->hasWork();
}

gboolean checkQueue(GSource* source) {
    return reinterpret_cast<QueueSource*>(source)->state->hasWork();
}

// Handles one entry per call, so timers, descriptors and other sources of the context get their
// turn between messages.
gboolean dispatchQueue(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<QueueSource*>(source)->state->dispatchOne();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queueFuncs = {prepareQueue, checkQueue, dispatchQueue, nullptr, nullptr, nullptr};

gboolean flagOnce(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// Does nothing but stay attached. The watch serves to wake the context so that serveUntil tests
// its condition again.
gboolean keepWatching(gint, GIOCondition, gpointer) {
    return G_SOURCE_CONTINUE;
}

gboolean runIdle(gpointer data) {
    auto* state = static_cast<MessageQueue::State*>(data);
    std::function<bool()> handler;
    {
        std::lock_guard lock(state->mutex);
        handler = state->onIdle;
    }
    // True keeps the idle source running. Otherwise the reference is released and idle is cleared,
    // which lets scheduleIdle attach a new source after the next message.
    if (handler && handler())
        return G_SOURCE_CONTINUE;
    std::lock_guard lock(state->mutex);
    g_source_unref(state->idle);
    state->idle = nullptr;
    return G_SOURCE_REMOVE;
}

// Owns the calling thread's queue and ends it with the thread.
struct ThreadQueue {
    std::shared_ptr<MessageQueue::State> state;
    MessageQueue queue;

    explicit ThreadQueue(std::shared_ptr<MessageQueue::State> s) : state(s), queue(std::move(s)) {}
    // The registry entry goes first, so new lookups no longer find the queue. A thread that
    // already holds the State is refused by post once alive is false.
    ~ThreadQueue() {
        {
            std::lock_guard lock(g_queuesLock);
            g_queues.erase(state->thread);
        }
        state->shutDown();
    }
};

// Stays null until the thread calls MessageQueue::current(), and is destroyed at thread exit.
thread_local std::unique_ptr<ThreadQueue> t_queue;

std::shared_ptr<MessageQueue::State> makeQueue() {
    auto state = std::make_shared<MessageQueue::State>();
    state->thread = GetCurrentThreadId();
    GMainContext* context = g_main_context_ref_thread_default();
    // On Linux the main thread's id equals the process id.
    const bool mainThread = static_cast<pid_t>(state->thread) == ::getpid();
    if (!mainThread && context == g_main_context_default()) {
        // Worker threads without a context of their own must not serve the main thread's context.
        g_main_context_unref(context);
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        state->pushedContext = true;
    }
    state->context = context;
    GSource* source = g_source_new(&g_queueFuncs, sizeof(QueueSource));
    // A plain pointer suffices because shutDown destroys the source while ThreadQueue still holds
    // the State.
    reinterpret_cast<QueueSource*>(source)->state = state.get();
    // A window procedure may itself wait in serveUntil. Without recursion GLib would block this
    // source during its own dispatch, and the nested loop would serve no messages.
    g_source_set_can_recurse(source, TRUE);
    g_source_set_name(source, "message queue");
    g_source_attach(source, context);
    state->source = source;
    std::lock_guard lock(g_queuesLock);
    g_queues[state->thread] = state;
    return state;
}

} // namespace

namespace detail {

// Null means that the thread has no queue or that it has ended. Otherwise the shared pointer keeps
// the State alive while the caller uses it.
std::shared_ptr<MessageQueue::State> queueOfThread(DWORD threadId) {
    std::lock_guard lock(g_queuesLock);
    auto it = g_queues.find(threadId);
    return it == g_queues.end() ? nullptr : it->second.lock();
}

std::shared_ptr<MessageQueue::State> currentQueueIfAny() {
    return t_queue ? t_queue->state : nullptr;
}

SentCall::~SentCall() {
    if (waiter)
        g_main_context_unref(waiter);
}

// The waiting side may sleep on the condition variable or inside its own main context, so both are
// woken. The result is stored under the lock together with done, so whoever sees done under that
// lock also sees the result.
void SentCall::complete(LRESULT value) {
    {
        std::lock_guard lock(mutex);
        result = value;
        done = true;
    }
    completed.notify_all();
    if (waiter)
        g_main_context_wakeup(waiter);
}

} // namespace detail

bool MessageQueue::State::post(const MSG& msg) {
    {
        std::lock_guard lock(mutex);
        if (!alive)
            return false;
        posted.push_back(msg);
    }
    // The owner may be blocked in an iteration that found no work; the wake-up makes it run
    // prepareQueue again.
    g_main_context_wakeup(context);
    return true;
}

bool MessageQueue::State::hasWork() {
    std::lock_guard lock(mutex);
    // While sendWaits is not zero, posted messages stay queued but sent calls are still served.
    return !sent.empty() || (!posted.empty() && sendWaits == 0);
}

void MessageQueue::State::dispatchOne() {
    std::unique_lock lock(mutex);
    if (!sent.empty()) {
        auto call = std::move(sent.front());
        sent.pop_front();
        // Released before the window procedure runs, since it may post to this queue and post
        // takes the same mutex.
        lock.unlock();
        call->complete(detail::callWindow(call->msg.hwnd, call->msg));
    } else if (!posted.empty() && sendWaits == 0) {
        const MSG msg = posted.front();
        posted.pop_front();
        // The key leaves timersQueued under the same lock as its message leaves the queue, before
        // the timer's handler runs.
        if (msg.message == WM_TIMER)
            timersQueued.erase({msg.hwnd, msg.wParam});
        lock.unlock();
        // For WM_TIMER a non-zero lParam is the address of a callback, which is called in place of
        // the window procedure, even when hwnd is set.
        if (msg.message == WM_TIMER && msg.lParam) {
            reinterpret_cast<TIMERPROC>(msg.lParam)(msg.hwnd, WM_TIMER, msg.wParam, GetTickCount());
        } else if (msg.hwnd) {
            detail::callWindow(msg.hwnd, msg);
        } else if (msg.message == WM_QUIT) {
            std::function<void(int)> handler;
            {
                std::lock_guard guard(mutex);
                // Stored for run(), which tests it before its next iteration. The handler is
                // copied under the lock and called outside it.
                quit = static_cast<int>(msg.wParam);
                handler = onQuit;
            }
            if (handler)
                handler(static_cast<int>(msg.wParam));
        } else {
            std::function<void(const MSG&)> handler;
            {
                std::lock_guard guard(mutex);
                handler = onThreadMessage;
            }
            if (handler)
                handler(msg);
        }
    } else {
        return;
    }
    scheduleIdle();
}

void MessageQueue::State::scheduleIdle() {
    std::lock_guard lock(mutex);
    // At most one idle source exists at a time, and none is made after shutDown.
    if (!onIdle || idle || !alive)
        return;
    idle = g_idle_source_new();
    // This ranks below the queue source's default priority, so idle work waits until no message is
    // ready.
    g_source_set_priority(idle, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(idle, runIdle, this, nullptr);
    g_source_attach(idle, context);
}

void MessageQueue::State::removeTimersOf(HWND hwnd) {
    std::lock_guard lock(mutex);
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->first.first == hwnd) {
            // Destroying detaches the timer from its context; the unref then gives up the
            // reference held by the map. Both are needed.
            g_source_destroy(it->second);
            g_source_unref(it->second);
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

void MessageQueue::State::shutDown() {
    std::deque<std::shared_ptr<detail::SentCall>> pending;
    {
        std::lock_guard lock(mutex);
        // Set under the lock that post takes, so a message is either queued before this and
        // cleared below, or refused.
        alive = false;
        pending.swap(sent);
        posted.clear();
        for (auto& [key, timer] : timers) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        timers.clear();
        if (idle) {
            g_source_destroy(idle);
            g_source_unref(idle);
            idle = nullptr;
        }
    }
    // Senders may still be waiting for these calls, so they are answered with 0. This happens
    // outside the lock because complete takes other locks and wakes other threads.
    for (auto& call : pending)
        call->complete(0);
    detail::forgetWindowsOf(*this);
    g_source_destroy(source);
    g_source_unref(source);
    // The thread default is popped by the thread that pushed it. The context reference is dropped
    // last, after the sources attached to it are gone.
    if (pushedContext)
        g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

MessageQueue& MessageQueue::current() {
    if (!t_queue)
        t_queue = std::make_unique<ThreadQueue>(makeQueue());
    return t_queue->queue;
}

MessageQueue* MessageQueue::currentIfAny() noexcept {
    return t_queue ? &t_queue->queue : nullptr;
}

GMainContext* MessageQueue::context() const noexcept {
    return state_->context;
}

DWORD MessageQueue::threadId() const noexcept {
    return state_->thread;
}

int MessageQueue::run() {
    while (true) {
        {
            std::lock_guard lock(state_->mutex);
            // Tested before each blocking iteration. Clearing the code lets run() be called again
            // later, for instance after a first loop ended with code 0.
            if (state_->quit) {
                const int code = *state_->quit;
                state_->quit.reset();
                return code;
            }
        }
        g_main_context_iteration(state_->context, TRUE);
    }
}

bool MessageQueue::serveUntil(const std::function<bool()>& done, Timeout timeout) {
    bool expired = false;
    GSource* timer = nullptr;
    if (timeout != kInfinite) {
        // A negative timeout is raised to 0, because the cast to an unsigned type would turn it
        // into a very long one.
        timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(timeout.count(), 0)));
        g_source_set_callback(timer, flagOnce, &expired, nullptr);
        g_source_attach(timer, state_->context);
    }
    // Tested before the first iteration, so a condition that already holds succeeds even with a
    // zero timeout. It is tested again after each iteration, so it also wins when it becomes true
    // in the round in which the timer fires.
    bool finished = done();
    while (!finished && !expired) {
        g_main_context_iteration(state_->context, TRUE);
        finished = done();
    }
    if (timer) {
        // The timer holds the address of the local variable expired and must be gone before this
        // function returns.
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return finished;
}

WaitResult MessageQueue::waitServing(Event& event, Timeout timeout) {
    GSource* watch = g_unix_fd_source_new(event.pollFd(), G_IO_IN);
    // GLib calls a descriptor source with the three-argument signature of keepWatching, although
    // the setter takes a GSourceFunc; hence the cast.
    g_source_set_callback(watch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(keepWatching)),
                          nullptr, nullptr);
    g_source_attach(watch, state_->context);
    // The readable descriptor just wakes the loop; tryAcquire decides, and it also resets an
    // auto-reset event. Messages are dispatched meanwhile, so handlers can run before this
    // returns.
    const bool signaled = serveUntil([&] { return event.tryAcquire(); }, timeout);
    g_source_destroy(watch);
    g_source_unref(watch);
    return signaled ? WaitResult::Signaled : WaitResult::TimedOut;
}

void MessageQueue::setIdleHandler(std::function<bool()> onIdle) {
    {
        std::lock_guard lock(state_->mutex);
        state_->onIdle = std::move(onIdle);
    }
    // Called after the lock is released, since scheduleIdle takes the same mutex. A new handler
    // thus gets its first run without waiting for a message.
    state_->scheduleIdle();
}

void MessageQueue::setThreadMessageHandler(std::function<void(const MSG&)> onMessage) {
    std::lock_guard lock(state_->mutex);
    state_->onThreadMessage = std::move(onMessage);
}

void MessageQueue::setQuitHandler(std::function<void(int)> onQuit) {
    std::lock_guard lock(state_->mutex);
    state_->onQuit = std::move(onQuit);
}

} // namespace tessaly::os

// The kernel's thread id, which makeQueue compares with the process id to recognise the main
// thread.
DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Posting does not create a queue: it returns FALSE until the target thread has called
    // MessageQueue::current().
    auto queue = tessaly::os::detail::queueOfThread(threadId);
    return queue && queue->post(MSG{nullptr, msg, wParam, lParam}) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
    // Creates the queue if the thread has none, so the pointer on the next line is not null. The
    // message goes behind those already posted, which are therefore handled before the quit.
    tessaly::os::MessageQueue::current();
    tessaly::os::detail::currentQueueIfAny()->post(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}
