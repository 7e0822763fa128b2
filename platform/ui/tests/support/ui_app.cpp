/*
 * Holds the one Application that the tests share, with helpers that drive its event loop.
 * application() makes it on first use, and a gtest environment ends it after the last test.
 * withModal() acts from a timer inside a nested loop, while serveUntil() processes events itself.
 */
#include "support/ui_app.h"

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "os/resource_module.h"

namespace tessaly::ui::testing {
namespace {

// Static, because QApplication needs argc and argv to stay valid as long as it lives.
int argc = 1;
char name[] = "ui-test";
char* argv[] = {name, nullptr};
std::unique_ptr<Application> app;

// The application ends with the tests, before the program's own statics go.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { app.reset(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

Application& application() {
    if (!app)
        app = std::make_unique<Application>(argc, argv);
    return *app;
}

const os::ModuleResources& testResources() {
    static const os::ModuleResources resources(os::currentModuleFileName());
    return resources;
}

std::filesystem::path saveScreenshot(QWidget& window, const std::string& file) {
    const char* folder = std::getenv("TESSALY_TEST_ARTIFACTS");
    if (!folder || !*folder)
        return {};
    QApplication::processEvents();
    const std::filesystem::path path = std::filesystem::path(folder) / (file + ".png");
    EXPECT_TRUE(window.grab().save(QString::fromStdString(path.string()), "PNG")) << path;
    return path;
}

int withModal(const std::function<int()>& open, const std::function<void(QWidget&)>& whileOpen) {
    bool ran = false;
    // Polled: the modal window is up once the nested loop serves timers.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [&ran, poll, whileOpen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || ran)
            return;
        // Set, and the timer stopped, before whileOpen runs: it may serve events itself, and the
        // poll must not enter it twice.
        ran = true;
        poll->stop();
        whileOpen(*modal);
    });
    poll->start(10);
    const int result = open();
    delete poll;
    EXPECT_TRUE(ran) << "no modal window came up";
    return result;
}

bool serveUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is asked before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace tessaly::ui::testing
