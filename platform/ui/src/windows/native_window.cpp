/*
 * Ties Qt windows to X11 window ids held as plain numbers, so that a dialog can stay above a
 * window known only by its handle. Outside X11 the handle is 0, which the transient call refuses.
 * A scope object also disables a window and later puts back the state it had.
 */
#include "ui/native_window.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tessaly::ui {
namespace {

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

long nativeHandle(QWidget* window) {
    if (!window || !onX11())
        return 0;
    return static_cast<long>(window->window()->winId());
}

bool makeTransientFor(QWidget* dialog, long ownerHandle) {
    if (!dialog || ownerHandle == 0 || !onX11())
        return false;
    // winId() forces the native window into being; before that windowHandle() can be null.
    dialog->winId();
    QWindow* owner = QWindow::fromWinId(static_cast<WId>(ownerHandle));
    if (!owner)
        return false;
    QObject::connect(dialog, &QObject::destroyed, owner, &QObject::deleteLater);
    dialog->windowHandle()->setTransientParent(owner);
    return true;
}

DisableWhileCalling::DisableWhileCalling(QWidget* window)
    : window_(window), wasEnabled_(window && window->isEnabled()) {
    if (window_)
        window_->setEnabled(false);
}

DisableWhileCalling::~DisableWhileCalling() {
    if (window_)
        window_->setEnabled(wasEnabled_);
}

} // namespace tessaly::ui
