/*
 * Keeps the process-wide table of windows and the calls that reach a window by its handle.
 * createWindow registers a procedure with its queue; PostMessage queues a message there, while
 * SendMessage runs the procedure at once on the owning thread, or hands the call to that thread
 * and waits for the result. g_windowsLock covers lookups and changes of the table but is not held
 * while a procedure runs.
 */
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "queue_state.h"

namespace tessaly::os {

namespace {

std::mutex g_windowsLock;
std::unordered_map<HWND, std::shared_ptr<detail::Window>> g_windows;
// Handles count upwards and are not given out again, so the handle of a destroyed window does not
// come to mean a new one.
std::atomic<std::uintptr_t> g_nextWindow{0x10000};

} // namespace

namespace detail {

// The shared pointer keeps the window alive for the caller even if another thread removes it from
// the table meanwhile.
std::shared_ptr<Window> findWindow(HWND hwnd) {
    std::lock_guard lock(g_windowsLock);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

// Null stands both for an unknown window and for one whose queue is gone, because windows hold
// their queue only weakly.
std::shared_ptr<MessageQueue::State> queueOfWindow(HWND hwnd) {
    auto window = findWindow(hwnd);
    return window ? window->queue.lock() : nullptr;
}

LRESULT callWindow(HWND hwnd, const MSG& msg) {
    auto window = findWindow(hwnd);
    return window ? window->proc(hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

void forgetWindow(HWND hwnd) {
    std::lock_guard lock(g_windowsLock);
    g_windows.erase(hwnd);
}

// Windows whose queue has already expired are swept out along with those of the given queue.
void forgetWindowsOf(const MessageQueue::State& queue) {
    std::lock_guard lock(g_windowsLock);
    for (auto it = g_windows.begin(); it != g_windows.end();) {
        auto owner = it->second->queue.lock();
        if (!owner || owner.get() == &queue)
            it = g_windows.erase(it);
        else
            ++it;
    }
}

} // namespace detail

HWND MessageQueue::createWindow(WindowProc proc) {
    auto window = std::make_shared<detail::Window>();
    window->id = reinterpret_cast<HWND>(g_nextWindow.fetch_add(1));
    window->queue = state_;
    window->proc = std::move(proc);
    std::lock_guard lock(g_windowsLock);
    g_windows.emplace(window->id, window);
    return window->id;
}

} // namespace tessaly::os

using tessaly::os::MessageQueue;
namespace detail = tessaly::os::detail;

BOOL IsWindow(HWND hWnd) {
    return detail::findWindow(hWnd) ? TRUE : FALSE;
}

BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto queue = detail::queueOfWindow(hWnd);
    return queue && queue->post(MSG{hWnd, msg, wParam, lParam}) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto target = detail::queueOfWindow(hWnd);
    if (!target)
        return 0;
    const MSG message{hWnd, msg, wParam, lParam};
    // A call queued to the own thread would wait for itself, so it runs directly.
    if (target->thread == GetCurrentThreadId())
        return detail::callWindow(hWnd, message);

    auto me = detail::currentQueueIfAny();
    auto call = std::make_shared<detail::SentCall>();
    call->msg = message;
    if (me)
        call->waiter = g_main_context_ref(me->context);
    {
        std::lock_guard lock(target->mutex);
        // Checked under the same lock as the push, so that no call is added to a queue already
        // marked dead and then waited for.
        if (!target->alive)
            return 0;
        target->sent.push_back(call);
    }
    g_main_context_wakeup(target->context);

    // A thread without a queue has no incoming calls to serve, so it can simply sleep until the
    // result is there.
    if (!me) {
        std::unique_lock lock(call->mutex);
        call->completed.wait(lock, [&] { return call->done; });
        return call->result;
    }
    // Serve what other threads send to us meanwhile, so that two threads sending to each other go on.
    {
        std::lock_guard lock(me->mutex);
        ++me->sendWaits;
    }
    while (true) {
        {
            std::lock_guard lock(call->mutex);
            if (call->done)
                break;
        }
        // Blocks until the context has something to do. A wakeup sent just before this call is not
        // lost, and since other work can end the iteration too, done is checked again each round.
        g_main_context_iteration(me->context, TRUE);
    }
    {
        std::lock_guard lock(me->mutex);
        --me->sendWaits;
    }
    // Makes the next poll of this context return at once, so its sources are checked again with
    // the lowered sendWaits.
    g_main_context_wakeup(me->context);
    return call->result;
}

BOOL DestroyWindow(HWND hWnd) {
    auto window = detail::findWindow(hWnd);
    if (!window)
        return FALSE;
    auto queue = window->queue.lock();
    // WM_DESTROY comes before the removal, so the procedure can still use its own handle.
    if (queue && queue->thread == GetCurrentThreadId())
        window->proc(hWnd, WM_DESTROY, 0, 0);
    detail::forgetWindow(hWnd);
    // Timers go last: once the window is out of the table SetTimer refuses it, so this also
    // catches timers set during WM_DESTROY.
    if (queue)
        queue->removeTimersOf(hWnd);
    return TRUE;
}
