/*
 * Brings up a program's Qt application together with its COM apartment, message-queue quit
 * handling, window presence and an optional test driver. The display is judged before Qt starts,
 * and the answer is kept for displayAvailable(). A quit code from the message queue ends the event
 * loop that run() entered.
 */
#include "ui/application.h"

#include <cstdlib>

#include <QCursor>

#include "app/presence_windows.h"
#include "com/runtime.h"
#include "os/message_queue.h"
#include "testdriver/test_driver.h"

namespace tessaly::ui {
namespace {

bool hasDisplay = false;
Application* current = nullptr;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value;
}

// Decides before Qt starts whether there is a display; without one Qt runs off screen.
int& choosePlatform(int& argc) {
    hasDisplay = isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    if (!hasDisplay)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return argc;
}

} // namespace

// choosePlatform runs while the base's arguments are evaluated, because QApplication reads
// QT_QPA_PLATFORM in its constructor.
Application::Application(int& argc, char** argv) : QApplication(choosePlatform(argc), argv) {
    current = this;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    os::MessageQueue::current().setQuitHandler([](int code) { QCoreApplication::exit(code); });
    presence_ = std::make_unique<PresenceWindows>();
    if (isSet("TESSALY_UI_TEST_DRIVER"))
        driver_ = std::make_unique<TestDriver>();
}

Application::~Application() {
    // Driver and presence go while QApplication still exists; the presence object removes its
    // event filter from it.
    driver_.reset();
    presence_.reset();
    os::MessageQueue::current().setQuitHandler(nullptr);
    CoUninitialize();
    current = nullptr;
}

Application* Application::instance() {
    return current;
}

void Application::setRightToLeft(bool rightToLeft) {
    setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

void Application::declarePresenceTitle(const QString& title) {
    presence_->declare(title);
}

int Application::run() {
    return exec();
}

bool displayAvailable() {
    // Once the constructor has set QT_QPA_PLATFORM to offscreen, testing the environment again
    // would report a display, so the stored answer is used.
    return current ? hasDisplay : isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

WaitCursor::WaitCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
    QApplication::restoreOverrideCursor();
}

void beep() {
    QApplication::beep();
}

} // namespace tessaly::ui
