// The application of a test program that shows windows, made once before the first test, and the screenshots
// it leaves in TESSALY_TEST_ARTIFACTS.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "os/language_module.h"
#include "ui/application.h"

#include <ostream>

#include <QString>

class QWidget;

// Texts read in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tessaly::ui::testing {

Application& application();

// A fixture base that makes the application before any widget member of the fixture.
struct WithApplication {
    WithApplication() { application(); }
};
// The resources of the test program (templates, menus, strings, images).
const os::ModuleResources& testResources();

// Saves the window as <artifacts>/<name>.png; the path, empty when no artifacts folder is set.
std::filesystem::path saveScreenshot(QWidget& window, const std::string& name);

// Runs `whileOpen` once the modal window that `open` shows is up (found as the active modal widget), and
// answers what `open` answered. `whileOpen` gets the modal window and must end it.
int withModal(const std::function<int()>& open, const std::function<void(QWidget&)>& whileOpen);

// Serves the event loop until `done` holds or the time passes; whether it held.
bool serveUntil(const std::function<bool()>& done, int timeoutMs = 10000);

} // namespace tessaly::ui::testing
