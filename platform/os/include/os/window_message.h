// Window messages: targets with an id that live on the thread that made them, posted and sent messages,
// thread messages, quit and timers. The queues behind them are those of os/message_queue.h.
#pragma once

#include <cstdint>

#include "com/types.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

DWORD GetCurrentThreadId();

// Queues the message for the window's thread; FALSE when the window does not exist.
BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window's procedure on its thread and answers its result. While the calling thread waits it keeps
// serving messages sent to itself (and the other sources of its main context). 0 when the window does not
// exist or goes away before it handled the message.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a message without a window for the thread; FALSE when that thread has no message queue.
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's message loop to end with `exitCode`.
void PostQuitMessage(int exitCode);

using TIMERPROC = void (*)(HWND hWnd, UINT msg, UINT_PTR id, DWORD tickCount);

// WM_TIMER with wParam = the timer id every `elapse` ms, for a window of the calling thread; a window of
// another thread gets no timer (0). With no window a new id is chosen and the timer posts thread messages.
// With a timer procedure, that procedure is called in place of delivering the message. Setting an existing
// id again restarts that timer.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, TIMERPROC timerProc = nullptr);
BOOL KillTimer(HWND hWnd, UINT_PTR id);

BOOL IsWindow(HWND hWnd);
// Sends WM_DESTROY when called on the window's thread, then forgets the window; its queued messages are
// dropped and its timers stop.
BOOL DestroyWindow(HWND hWnd);
