// The message queue of a thread, on the thread's default GLib main context: the same context that GDBus and
// Qt's event dispatcher use, so a Qt program's event loop and our own loop both serve it. A thread whose
// queue serves its main context this way is a single-threaded apartment.
#pragma once

#include <functional>
#include <memory>

#include "os/event.h"
#include "os/wait.h"
#include "os/window_message.h"

typedef struct _GMainContext GMainContext;

namespace tessaly::os {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

class MessageQueue {
public:
    // The calling thread's queue, made on first use. A thread other than the main thread that has no
    // thread-default main context gets a new one, pushed for the life of the thread.
    static MessageQueue& current();
    // The calling thread's queue when it made one, else null.
    static MessageQueue* currentIfAny() noexcept;

    GMainContext* context() const noexcept;
    DWORD threadId() const noexcept;

    // A window of this thread whose messages go to `proc`.
    HWND createWindow(WindowProc proc);

    // Serves the queue until WM_QUIT arrives and answers its exit code.
    int run();
    // Serves the queue until `done` answers true (checked after each dispatch), or the time-out passes.
    bool serveUntil(const std::function<bool()>& done, Timeout timeout = kInfinite);
    // Waits for the event while serving messages.
    WaitResult waitServing(Event& event, Timeout timeout = kInfinite);

    // Called whenever no message waits; answering false stops the calls until the next message came.
    void setIdleHandler(std::function<bool()> onIdle);
    // Thread messages other than WM_QUIT.
    void setThreadMessageHandler(std::function<void(const MSG&)> onMessage);
    // WM_QUIT arrived; a loop other than run() (a Qt program's) ends itself here.
    void setQuitHandler(std::function<void(int exitCode)> onQuit);

    struct State;
    explicit MessageQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

} // namespace tessaly::os
