/*
 * Ties a window to a message map section of another object: Create registers a handler that
 * forwards messages to it, and DestroyWindow ends the window.
 */
#include "os/message_map.h"

#include "os/message_queue.h"

HWND CContainedWindow::Create() {
    DestroyWindow();
    m_hWnd = tessaly::os::MessageQueue::current().createWindow(
        [object = m_pObject, mapId = m_dwMsgMapID](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
            LRESULT result = 0;
            return object->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId) ? result : 0;
        });
    return m_hWnd;
}

BOOL CContainedWindow::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    const BOOL destroyed = ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    return destroyed;
}
