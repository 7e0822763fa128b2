// The UI test driver: while TESSALY_UI_TEST_DRIVER is set, the program owns the bus name
// org.tessaly.UiTestDriver.p<pid> and answers requests on /org/tessaly/UiTestDriver that list its windows and
// their controls, act on a control (set its text, click it, check it, choose an item, send keys), answer the
// next message box, close a window and grab a window or the screen to a PNG file. Actions run on the GUI
// thread after the reply, so an action that opens a modal dialog does not hold the caller.
#pragma once

typedef struct _GDBusConnection GDBusConnection;

namespace tessaly::ui {

class TestDriver {
public:
    TestDriver();
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

private:
    GDBusConnection* bus_ = nullptr;
    unsigned registration_ = 0;
    unsigned name_ = 0;
};

} // namespace tessaly::ui
