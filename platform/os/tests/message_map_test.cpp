/*
 * Drives one class that owns two contained windows and a single message map. The map id given to
 * each window selects its section, so the same WM_SCAN reaches OnScan through window_ and OnNotify
 * through notifier_. Messages arrive by post and send from a worker while the test thread serves
 * its queue, or by direct calls into the map on the caller's own thread.
 */
#include <thread>

#include <gtest/gtest.h>

#include "os/message_map.h"
#include "os/message_queue.h"

using namespace tessaly::os;

namespace {

constexpr UINT WM_SCAN = WM_USER + 7;

class CTray : public CMessageMap {
public:
    CTray() : window_(this, 0), notifier_(this, 1) {
        window_.Create();
        notifier_.Create();
    }

    BEGIN_MSG_MAP(CTray)
    MESSAGE_HANDLER(WM_SCAN, OnScan)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_SCAN, OnNotify)
    MESSAGE_HANDLER(WM_USER, OnDeclined)
    END_MSG_MAP()

    LRESULT OnScan(UINT, WPARAM wParam, LPARAM, BOOL&) {
        scans += static_cast<int>(wParam);
        return 1;
    }
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&) {
        ++notifications;
        return 2;
    }
    LRESULT OnDeclined(UINT, WPARAM, LPARAM, BOOL& handled) {
        // Clearing the flag marks the message as unhandled, so the 5 returned below is dropped and
        // the sender gets 0.
        handled = FALSE;
        return 5;
    }

    CContainedWindow window_;
    CContainedWindow notifier_;
    int scans = 0;
    int notifications = 0;
};

TEST(MessageMap, ContainedWindowsRouteToTheirMapId) {
    CTray tray;
    Event sent;
    std::thread worker([&] {
        PostMessage(tray.window_.m_hWnd, WM_SCAN, 2, 0);
        EXPECT_EQ(SendMessage(tray.notifier_.m_hWnd, WM_SCAN, 0, 0), 2);
        EXPECT_EQ(SendMessage(tray.notifier_.m_hWnd, WM_USER, 0, 0), 0) << "unhandled messages answer 0";
        sent.set();
    });
    auto& queue = MessageQueue::current();
    EXPECT_EQ(queue.waitServing(sent), WaitResult::Signaled);
    worker.join();
    // A post does not wait for its handler, so it may still be queued when the event ends the wait
    // above; serving goes on until 2 has been added.
    EXPECT_TRUE(queue.serveUntil([&] { return tray.scans == 2; }));
    EXPECT_EQ(tray.notifications, 1);
}

TEST(MessageMap, WorkerThreadsMayCallTheMapDirectly) {
    CTray tray;
    LRESULT result = 0;
    BOOL handled = FALSE;
    // The handler runs on the worker itself, as this thread sits in join() and serves nothing. The
    // join also makes the plain variables readable afterwards.
    std::thread([&] { handled = tray.ProcessWindowMessage(nullptr, WM_SCAN, 3, 0, result, 0); }).join();
    EXPECT_TRUE(handled);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tray.scans, 3);
    EXPECT_FALSE(tray.ProcessWindowMessage(nullptr, WM_SCAN, 0, 0, result, 2)) << "no map with id 2";
}

TEST(MessageMap, DestroyedContainedWindowGetsNothing) {
    CTray tray;
    HWND window = tray.window_.m_hWnd;
    EXPECT_TRUE(tray.window_.DestroyWindow());
    EXPECT_FALSE(PostMessage(window, WM_SCAN, 1, 0));
    EXPECT_FALSE(tray.window_.DestroyWindow());
}

} // namespace
