/*
 * Shows at most one borderless splash picture, centred on the primary screen, and closes it from a
 * timer. The state is shared by the whole process: enabled decides whether a splash may appear,
 * mayHide whether the timer may close it, and splash follows the live window. Enabling has to come
 * before showing.
 */
#include "ui/splash_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "ui/application.h"
#include "ui/images.h"

namespace tessaly::ui {
namespace {

bool enabled = false;
bool mayHide = false;
// Becomes null by itself when the label is destroyed, for instance with its parent, so a new
// splash can then be shown.
QPointer<QLabel> splash;

} // namespace

void SplashWindow::enableSplashScreen(bool on) {
    enabled = on;
}

void SplashWindow::showSplashScreen(const os::ModuleResources& resources, UINT bitmapId, const QString& title,
                                    QWidget* parent) {
    if (!enabled || splash || !displayAvailable())
        return;
    const QPixmap bitmap = loadBitmap(resources, bitmapId);
    if (bitmap.isNull())
        return;
    auto* window = new QLabel(parent, Qt::SplashScreen | Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setPixmap(bitmap);
    window->setFixedSize(bitmap.size());
    window->setWindowTitle(title);
    window->setCursor(Qt::ArrowCursor);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        window->move(area.center() - QPoint(bitmap.width() / 2, bitmap.height() / 2));
    }
    splash = window;
    mayHide = true;
    auto* timer = new QTimer(window);
    // The timer repeats, so a splash held back by mayHide closes on the first tick after it is
    // released.
    QObject::connect(timer, &QTimer::timeout, window, [] {
        if (mayHide)
            hideSplashScreen();
    });
    timer->start(timerMs);
    window->show();
    // Paints at once, without waiting for the event loop, which may not run while the caller is
    // busy.
    window->repaint();
}

void SplashWindow::setSplashMayHide(bool may) {
    // Ignored without a splash, and showing one resets the flag to true, so a hold must be set
    // after showing.
    if (splash)
        mayHide = may;
}

void SplashWindow::hideSplashScreen() {
    if (splash)
        splash->close();
    splash = nullptr;
}

QWidget* SplashWindow::splashScreen() {
    return splash;
}

} // namespace tessaly::ui
