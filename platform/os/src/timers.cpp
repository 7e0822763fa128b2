/*
 * Implements SetTimer and KillTimer with GLib timeout sources on the main context of the queue
 * that owns the timer. An expiry runs fire, which posts WM_TIMER to that queue. The timers map,
 * keyed by window and id and guarded by the queue's mutex, holds a reference to each source.
 */
#include "queue_state.h"

namespace tessaly::os {

namespace {

struct TimerTarget {
    MessageQueue::State* queue;
    HWND hwnd;
    UINT_PTR id;
    TIMERPROC proc;
};

gboolean fire(gpointer data) {
    auto* target = static_cast<TimerTarget*>(data);
    MessageQueue::State& queue = *target->queue;
    {
        std::lock_guard lock(queue.mutex);
        // If the timer is already in timersQueued this tick is dropped, so a slow reader does not
        // collect a pile of WM_TIMER messages. The source itself keeps running.
        if (!queue.timersQueued.insert({target->hwnd, target->id}).second)
            return G_SOURCE_CONTINUE;
    }
    queue.post(MSG{target->hwnd, WM_TIMER, target->id, reinterpret_cast<LPARAM>(target->proc)});
    return G_SOURCE_CONTINUE;
}

// GLib calls this when it lets go of the callback data, so the target lives as long as the source
// can fire.
void freeTarget(gpointer data) {
    delete static_cast<TimerTarget*>(data);
}

} // namespace

} // namespace tessaly::os

UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
    namespace detail = tessaly::os::detail;
    std::shared_ptr<tessaly::os::MessageQueue::State> queue;
    if (hWnd) {
        queue = detail::queueOfWindow(hWnd);
        // Only the thread that owns the window may set its timers; others get 0.
        if (!queue || queue->thread != GetCurrentThreadId())
            return 0;
    } else {
        tessaly::os::MessageQueue::current();
        queue = detail::currentQueueIfAny();
    }
    std::lock_guard lock(queue->mutex);
    // Without a window the caller's id is ignored, and KillTimer needs the number returned here.
    if (!hWnd)
        id = queue->nextThreadTimer++;
    GSource* timer = g_timeout_source_new(elapse);
    g_source_set_callback(timer, tessaly::os::fire,
                          new tessaly::os::TimerTarget{queue.get(), hWnd, id, timerProc},
                          tessaly::os::freeTarget);
    g_source_attach(timer, queue->context);
    auto [it, added] = queue->timers.try_emplace({hWnd, id}, timer);
    // The same window and id replace the earlier timer, which restarts the interval.
    if (!added) {
        g_source_destroy(it->second);
        g_source_unref(it->second);
        it->second = timer;
    }
    return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR id) {
    auto queue = hWnd ? tessaly::os::detail::queueOfWindow(hWnd) : tessaly::os::detail::currentQueueIfAny();
    if (!queue)
        return FALSE;
    std::lock_guard lock(queue->mutex);
    auto it = queue->timers.find({hWnd, id});
    if (it == queue->timers.end())
        return FALSE;
    g_source_destroy(it->second);
    g_source_unref(it->second);
    queue->timers.erase(it);
    return TRUE;
}
