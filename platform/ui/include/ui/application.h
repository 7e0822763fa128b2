// The application object of every program that shows windows. Its thread (the GUI thread) is a
// single-threaded apartment on the GLib main context that Qt's event dispatcher iterates, so calls into the
// program's objects are served in the main loop, in modal loops and in nested waits alike; WM_QUIT ends the
// loop. Without a display the program still runs: nothing is shown, boxes answer by themselves and windows
// report that they cannot be created.
#pragma once

#include <memory>

#include <QApplication>
#include <QString>

namespace tessaly::ui {

class PresenceWindows;
class TestDriver;

class Application : public QApplication {
public:
    // Enters the single-threaded apartment. Without QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY there is no
    // display: Qt runs on its off-screen platform and displayAvailable() answers false. With
    // TESSALY_UI_TEST_DRIVER set the program answers the test driver's requests on the session bus.
    Application(int& argc, char** argv);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* instance();

    // The layout direction of the program's UI language (CKOLocale::IsRightToLeft), set before the first
    // window is made.
    void setRightToLeft(bool rightToLeft);

    // Declares a title by which other programs look for a window of this one (ui/presence.h).
    void declarePresenceTitle(const QString& title);

    // The message loop: served until WM_QUIT (or QApplication::quit); answers the exit code.
    int run();

private:
    std::unique_ptr<PresenceWindows> presence_;
    std::unique_ptr<TestDriver> driver_;
};

// Whether windows can be shown: false on a machine without a display (then boxes take their headless answer
// and dialogs are not created).
bool displayAvailable();

// The wait cursor while the object lives.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The system's alert sound (MessageBeep).
void beep();

} // namespace tessaly::ui
