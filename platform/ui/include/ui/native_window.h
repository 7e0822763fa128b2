// Windows of other processes. A window crosses interfaces as a `long`: its X11 window id where the display is
// X11, else 0. A dialog shown for another program's window is a window of this process made transient for
// that window where the display allows it; the caller disables its own window while the call runs.
#pragma once

class QWidget;

namespace tessaly::ui {

// The window's handle for other processes: its X11 window id, or 0 where the display has none.
long nativeHandle(QWidget* window);

// Makes the dialog transient for the other process's window; false where the display does not allow it (no
// X11 display, or a handle of 0).
bool makeTransientFor(QWidget* dialog, long ownerHandle);

// The window is disabled while the object lives (an outgoing call that shows another process's dialog).
class DisableWhileCalling {
public:
    explicit DisableWhileCalling(QWidget* window);
    ~DisableWhileCalling();
    DisableWhileCalling(const DisableWhileCalling&) = delete;
    DisableWhileCalling& operator=(const DisableWhileCalling&) = delete;

private:
    QWidget* window_;
    bool wasEnabled_;
};

} // namespace tessaly::ui
