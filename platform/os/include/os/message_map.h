// Message maps: an object routes the messages of its windows to its ProcessWindowMessage, one map per id.
// A contained window is a hidden window owned by such an object on the thread that created it; posting to
// it brings a message to that thread, and worker threads may also call ProcessWindowMessage directly.
#pragma once

#include "os/window_message.h"

class CMessageMap {
public:
    virtual ~CMessageMap() = default;
    // TRUE when the map with `msgMapId` handled the message; `result` is then the answer.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD msgMapId) = 0;
};

class CContainedWindow {
public:
    explicit CContainedWindow(CMessageMap* object, DWORD msgMapId = 0) noexcept
        : m_pObject(object), m_dwMsgMapID(msgMapId) {}
    ~CContainedWindow() { DestroyWindow(); }
    CContainedWindow(const CContainedWindow&) = delete;
    CContainedWindow& operator=(const CContainedWindow&) = delete;

    // Makes the hidden window on the calling thread; a window made before is destroyed first.
    HWND Create();
    BOOL DestroyWindow();

    HWND m_hWnd = nullptr;
    CMessageMap* m_pObject;
    DWORD m_dwMsgMapID;
};

// The body of ProcessWindowMessage as a list of handlers:
//   BEGIN_MSG_MAP(CTrayWindow)
//       MESSAGE_HANDLER(WM_TIMER, OnTimer)
//   ALT_MSG_MAP(1)
//       MESSAGE_HANDLER(WM_USER + 7, OnScan)
//   END_MSG_MAP()
// with handlers LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled).
#define BEGIN_MSG_MAP(theClass)                                                                              \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,          \
                              DWORD dwMsgMapID) override {                                                   \
        static_cast<void>(hWnd);                                                                             \
        BOOL bHandled = TRUE;                                                                                \
        switch (dwMsgMapID) {                                                                                \
        case 0:

#define MESSAGE_HANDLER(msg, func)                                                                           \
    if (uMsg == (msg)) {                                                                                     \
        bHandled = TRUE;                                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                      \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

#define ALT_MSG_MAP(msgMapId)                                                                                \
    break;                                                                                                   \
    case msgMapId:

#define END_MSG_MAP()                                                                                        \
    break;                                                                                                   \
    default:                                                                                                 \
        break;                                                                                               \
        }                                                                                                    \
        static_cast<void>(bHandled);                                                                         \
        return FALSE;                                                                                        \
        }
