// A Qt program's event loop serves the thread's message queue: Qt dispatches on the same GLib main context.

#include <thread>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "os/message_queue.h"

using namespace tessaly::os;

namespace {

TEST(QtLoop, ServesSentMessagesAndEndsOnWmQuit) {
    int argc = 1;
    char name[] = "os-qt-loop";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto& queue = MessageQueue::current();
    // Qt's loop has its own exit call, so this handler passes the WM_QUIT code on to it; that is
    // how 5 comes out of exec().
    queue.setQuitHandler([](int code) { QCoreApplication::exit(code); });
    HWND window = queue.createWindow([](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        return msg == WM_USER ? static_cast<LRESULT>(wParam * 3) : 0;
    });
    LRESULT answer = 0;
    const DWORD mainThread = GetCurrentThreadId();
    std::thread client;
    // The zero timer fires only once the loop runs, so the client's messages are served by exec()
    // itself.
    QTimer::singleShot(0, [&] {
        client = std::thread([&] {
            // The send blocks until the window has answered 14 * 3 = 42, so the quit cannot
            // overtake it. The join below makes the answer readable on this thread.
            answer = SendMessage(window, WM_USER, 14, 0);
            PostThreadMessage(mainThread, WM_QUIT, 5, 0);
        });
    });
    EXPECT_EQ(app.exec(), 5);
    client.join();
    EXPECT_EQ(answer, 42);
    DestroyWindow(window);
    queue.setQuitHandler(nullptr);
}

} // namespace
