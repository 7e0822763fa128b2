// The application's loop and cursor, the splash window, the pickers and a tray icon where the desktop has no
// notification area.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include "os/folders.h"
#include "os/message_queue.h"
#include "support/log_capture.h"
#include "support/ui_app.h"
#include "ui/menus.h"
#include "ui/native_window.h"
#include "ui/pickers.h"
#include "ui/splash_window.h"
#include "ui/tray_icon.h"

namespace tessaly::ui {
namespace {

using testing::application;
using testing::saveScreenshot;
using testing::serveUntil;
using testing::testResources;

// The message is posted from a zero timer, so it arrives when run() is already serving the loop.
// The 7 given to PostQuitMessage() comes back as the result of run().
TEST(ApplicationLoop, WmQuitEndsTheLoopWithItsCode) {
    application();
    QTimer::singleShot(0, [] { PostQuitMessage(7); });
    EXPECT_EQ(application().run(), 7);
}

TEST(ApplicationLoop, ANestedWaitServesQtToo) {
    application();
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    // The wait is on the os message queue while fired is set by a Qt timer, so it can end early
    // only if the queue runs Qt's events too. The 5000 ms limit keeps a failure from hanging the
    // test.
    os::MessageQueue::current().serveUntil([&] { return fired; }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(fired);
}

TEST(ApplicationLoop, TheWaitCursorLastsAsLongAsItsObject) {
    application();
    {
        // The inner scope ends the object's life, which is what takes the cursor away. The
        // assertion after it stops the test before a null cursor is dereferenced.
        const WaitCursor wait;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(displayAvailable());
}

// The splash is reached through static calls, so each step starts from what the one before left:
// disabled, then enabled with a missing bitmap, then a shown window that stays while hiding is
// forbidden and goes once it is allowed. Reordering the steps changes what they check.
TEST(Splash, ShownOnceHiddenByItsTimerOnlyWhenItMay) {
    application();
    SplashWindow::enableSplashScreen(false);
    SplashWindow::showSplashScreen(testResources(), 148, "Tessaly");
    EXPECT_EQ(SplashWindow::splashScreen(), nullptr); // disabled: nothing, and the rest does nothing
    SplashWindow::setSplashMayHide(true);
    SplashWindow::hideSplashScreen();

    SplashWindow::enableSplashScreen(true);
    // An id without a bitmap leaves no splash behind, so the showing after it counts as the first
    // and not as a repeated one.
    SplashWindow::showSplashScreen(testResources(), 999, "Tessaly"); // no such bitmap
    EXPECT_EQ(SplashWindow::splashScreen(), nullptr);
    SplashWindow::showSplashScreen(testResources(), 148, "Tessaly");
    QWidget* splash = SplashWindow::splashScreen();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->windowTitle(), "Tessaly");
    EXPECT_EQ(splash->size(), QSize(120, 60));
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    saveScreenshot(*splash, "splash");
    SplashWindow::showSplashScreen(testResources(), 148, "Another");
    EXPECT_EQ(SplashWindow::splashScreen(), splash); // a second showing does nothing
    SplashWindow::setSplashMayHide(false);
    // serveUntil() answers false when its time runs out, so the splash has to outlast two timerMs
    // while it may not hide. Once it may, no hide call is needed: serving the loop is enough for
    // it to go within four.
    EXPECT_FALSE(
        serveUntil([] { return SplashWindow::splashScreen() == nullptr; }, 2 * SplashWindow::timerMs));
    SplashWindow::setSplashMayHide(true);
    EXPECT_TRUE(
        serveUntil([] { return SplashWindow::splashScreen() == nullptr; }, 4 * SplashWindow::timerMs));
}

// Each test gets a new folder with two files to choose from and two subfolders whose names the
// folder validator tells apart.
class Pickers : public testing::WithApplication, public ::testing::Test {
protected:
    Pickers() {
        std::ofstream(folder.path() / "tool.exe") << "x";
        std::ofstream(folder.path() / "notes.txt") << "x";
        std::filesystem::create_directory(folder.path() / "good");
        std::filesystem::create_directory(folder.path() / "bad");
    }
    // The hooks capture locals of the test by reference, so none may stay set after it.
    ~Pickers() override { setPickerHook({}); }
    // An empty name adds just a separator, so path("") stands for the folder itself.
    QString path(const char* name) const { return QString::fromStdString((folder.path() / name).string()); }
    os::PrivateTempFolder folder;
};

TEST_F(Pickers, AnOpenFilePickerWithTitleFiltersAndStartFolder) {
    // The hook gets the dialog before it is run. The checks and the selection are made at once,
    // but accept() waits in a zero timer so that it happens inside the dialog's own loop. With the
    // dialog as the timer's context, the callback is dropped if the dialog goes first.
    setPickerHook([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Select the Application");
        EXPECT_EQ(dialog.nameFilters(), QStringList({"Applications (*.exe)", "All Files (*.*)"}));
        EXPECT_EQ(dialog.directory().absolutePath(), QString::fromStdString(folder.path().string()));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        dialog.selectFile(path("tool.exe"));
        QTimer::singleShot(0, &dialog, [&dialog] {
            saveScreenshot(dialog, "picker-open-file");
            // accept() is protected in QFileDialog but public in QDialog. As it is virtual, the
            // call through the base still runs the file dialog's own version.
            static_cast<QDialog&>(dialog).accept();
        });
    });
    const auto chosen = pickOpenFile(nullptr, "Select the Application",
                                     {{"Applications", "*.exe"}, {"All Files", "*.*"}}, path(""));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, path("tool.exe"));

    setPickerHook(
        [](QFileDialog& dialog) { QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); }); });
    EXPECT_FALSE(pickOpenFile(nullptr, "Select", {{"All Files", "*.*"}}, path("")));
}

TEST_F(Pickers, AFolderPickerTakesOnlyWhatItsValidatorAccepts) {
    const auto onlyGood = [](const QString& chosenFolder) {
        return chosenFolder.endsWith(QLatin1String("good"));
    };
    bool refused = false;
    setPickerHook([&](QFileDialog& dialog) {
        dialog.selectFile(path("bad"));
        // A refused accept() leaves the dialog open, so its visibility is read right after, and
        // reject() then ends the picker. Without that, pickFolder() would go on waiting.
        QTimer::singleShot(0, &dialog, [&dialog, &refused] {
            static_cast<QDialog&>(dialog).accept();
            refused = dialog.isVisible(); // still open: the validator refused it
            dialog.reject();
        });
    });
    EXPECT_FALSE(pickFolder(nullptr, "Browse", path(""), onlyGood));
    EXPECT_TRUE(refused);

    setPickerHook([&](QFileDialog& dialog) {
        dialog.selectFile(path("good"));
        QTimer::singleShot(0, &dialog, [&dialog] { static_cast<QDialog&>(dialog).accept(); });
    });
    const auto chosen = pickFolder(nullptr, "Browse", path(""), onlyGood);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, path("good"));
}

TEST(Menus, ItemsAreCheckedGreyOrTheDefaultAsTheyAreSet) {
    application();
    QMenu menu;
    const auto tray = loadMenu(testResources(), 505);
    ASSERT_TRUE(tray);
    // The first entry of menu 505 is a popup, and its children become the items of this menu.
    appendMenuItems(menu, tray->items.front().items);
    EXPECT_TRUE(setMenuItemState(menu, 526, {.isDefault = true}));
    EXPECT_TRUE(setMenuItemState(menu, 706, {.checked = true}));
    EXPECT_TRUE(setMenuItemState(menu, 525, {.grey = true}));
    // An id that neither the menu nor a submenu holds is answered with false.
    EXPECT_FALSE(setMenuItemState(menu, 9999, {}));
    EXPECT_EQ(menu.defaultAction(), findMenuCommand(menu, 526));
    EXPECT_TRUE(findMenuCommand(menu, 526)->font().bold());
    EXPECT_TRUE(findMenuCommand(menu, 706)->isChecked()); // in its submenu
    EXPECT_FALSE(findMenuCommand(menu, 525)->isEnabled());
    std::vector<UINT> chosen;
    onMenuCommand(menu, [&](UINT id) { chosen.push_back(id); });
    findMenuCommand(menu, 707)->trigger(); // a submenu's item reaches the menu's handler once
    findMenuCommand(menu, 524)->trigger();
    // Comparing the whole list also catches a command delivered twice: 707, 707, 524 would fail.
    EXPECT_EQ(chosen, std::vector<UINT>({707, 524}));
    EXPECT_FALSE(loadMenu(testResources(), 999));
}

TEST(OtherProcessesWindows, ACallersWindowIsDisabledWhileTheCallRuns) {
    application();
    QWidget caller;
    {
        const DisableWhileCalling calling(&caller);
        EXPECT_FALSE(caller.isEnabled());
    }
    EXPECT_TRUE(caller.isEnabled());
    // Off screen there are no X11 windows: no handle, no transient owner.
    caller.show();
    EXPECT_EQ(nativeHandle(&caller), 0);
    QWidget dialog;
    EXPECT_FALSE(makeTransientFor(&dialog, 0x400001));
}

TEST(Tray, AnAddThatFailsIsReported) {
    application();
    // Set up before show(), whose log line is checked at the end.
    const testing::LogCapture log;
    TrayIcon tray(testResources());
    EXPECT_TRUE(tray.setIcon(500));
    EXPECT_FALSE(tray.setIcon(999));
    tray.setToolTip(QString(140, u't'));
    // The tooltip of 140 characters is cut to maxToolTip, not refused.
    EXPECT_EQ(tray.toolTip().size(), TrayIcon::maxToolTip);
    // The off-screen platform has no notification area.
    EXPECT_FALSE(tray.show());
    EXPECT_TRUE(log.logged("was not added: no notification area"));
}

} // namespace
} // namespace tessaly::ui
