// Without a display nothing blocks: boxes take their headless answer at once, dialogs, sheets and wizards are
// not created, the tray icon is not added, pickers choose nothing, and each says so in a log line.
#include <gtest/gtest.h>

#include <chrono>

#include "support/log_capture.h"
#include "support/ui_app.h"
#include "ui/message_box.h"
#include "ui/notification.h"
#include "ui/pickers.h"
#include "ui/property_sheet.h"
#include "ui/splash_window.h"
#include "ui/template_dialog.h"
#include "ui/tray_icon.h"
#include "ui/wizard_sheet.h"

namespace tessaly::ui {
namespace {

using testing::application;
using testing::LogCapture;
using testing::testResources;

class Headless : public testing::WithApplication, public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so the capture starts with the test
    // and covers whatever it does.
    LogCapture log;
};

TEST_F(Headless, ThereIsNoDisplay) {
    EXPECT_FALSE(displayAvailable());
}

TEST_F(Headless, ABoxIsAnsweredAtOnceByItsDefaultButton) {
    const auto start = std::chrono::steady_clock::now();
    // The answer comes from the flags: MB_DEFBUTTON2 picks the second button, No, while the retry
    // box below has no default flag and takes its first, Retry.
    EXPECT_EQ(messageBox(nullptr, "Remove the profiles?", "Tessaly", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(messageBox(nullptr, "Saved.", "Tessaly", MB_OK | MB_SYSTEMMODAL), IDOK);
    QtPrompter prompter;
    EXPECT_EQ(prompter.ask({"Retry?", "Tessaly", MB_RETRYCANCEL}), IDRETRY);
    // The bound is wide on purpose: it tells an immediate answer from a box that waits for
    // someone, and is no measure of speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log.logged("message box \"Tessaly\": Remove the profiles? -> No (no display)"));
    EXPECT_TRUE(log.logged("Retry? -> Retry (no display)"));
}

TEST_F(Headless, DialogsSheetsAndWizardsCannotBeCreated) {
    TemplateDialog dialog(testResources(), 100);
    // The template has to be found first, or the failures below could come from a missing dialog
    // and prove nothing about the display.
    ASSERT_TRUE(dialog.hasTemplate());
    EXPECT_EQ(dialog.DoModal(), dialogNotCreated);
    EXPECT_FALSE(dialog.Create(true));
    EXPECT_TRUE(log.logged("dialog 100 (\"Every Control\") not shown: no display"));

    PropertyPage page(testResources(), 110);
    PropertySheet sheet("Tessaly");
    sheet.AddPage(&page);
    EXPECT_EQ(sheet.DoModal(), dialogNotCreated);
    EXPECT_FALSE(sheet.Create(false));
    // The sheet gives up before it builds its pages, so the page has no window even after both
    // attempts.
    EXPECT_EQ(page.window(), nullptr);
    WizardSheet wizard("Tessaly Setup");
    PropertyPage step(testResources(), 120);
    wizard.AddPage(&step);
    EXPECT_EQ(wizard.DoModal(), dialogNotCreated);
    EXPECT_TRUE(log.logged("sheet \"Tessaly Setup\" not shown: no display"));
}

TEST_F(Headless, TheTrayNotificationsPickersAndSplashShowNothing) {
    TrayIcon tray(testResources());
    // The log line names the icon by its tooltip, so the tooltip is set before show() is tried.
    tray.setToolTip("Tessaly service is stopped");
    EXPECT_FALSE(tray.show());
    EXPECT_TRUE(log.logged("the tray icon \"Tessaly service is stopped\" was not added"));

    Notification notification("Quarrine");
    notification.show("Received a scan job from Copier 1", "", {{"open", "Open Folder"}}, 30000);
    // With neither a notification server nor a display, no window of our own stands in for the
    // notification; the text survives in the log.
    EXPECT_EQ(notification.fallbackWindow(), nullptr);
    EXPECT_TRUE(
        log.logged("notification not shown (no server, no display): Received a scan job from Copier 1"));

    // The pickers return an empty result, so a caller sees that nothing was chosen.
    EXPECT_FALSE(pickOpenFile(nullptr, "Select the Application", {{"All Files", "*.*"}}, "/"));
    EXPECT_FALSE(pickFolder(nullptr, "Browse", "/"));
    EXPECT_TRUE(log.logged("picker \"Browse\" not shown: no display"));

    // The splash is switched on first; otherwise the null below could just mean that it was
    // disabled.
    SplashWindow::enableSplashScreen(true);
    SplashWindow::showSplashScreen(testResources(), 148, "Tessaly");
    EXPECT_EQ(SplashWindow::splashScreen(), nullptr);
}

} // namespace
} // namespace tessaly::ui
