// The program under test (ui-test-program) in a process of its own, driven over the bus by the UI test
// driver, and what the process tests share.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/process.h"
#include "testsupport/ui_driver.h"

namespace tessaly::ui::testing {

using namespace std::chrono_literals;
using tessaly::testing::Subprocess;
using tessaly::testing::UiControl;
using tessaly::testing::UiDriver;
using tessaly::testing::UiWindow;

// The program under test, driven over the bus.
class Program {
public:
    // Started with the environment of the test (DISPLAY and QT_QPA_PLATFORM as the test set them).
    explicit Program(std::vector<std::string> arguments) {
        ::setenv("TESSALY_UI_TEST_DRIVER", "1", 1);
        arguments.insert(arguments.begin(), UI_TEST_PROGRAM);
        child_ = std::make_unique<Subprocess>(arguments);
        ::unsetenv("TESSALY_UI_TEST_DRIVER");
        driver_ = std::make_unique<UiDriver>(child_->pid());
    }

    Subprocess& process() { return *child_; }
    UiDriver& driver() { return *driver_; }
    // The next line the program reports, waited for up to a minute.
    std::string said() { return child_->readLine(60s).value_or("<nothing>"); }
    UiWindow window(const std::string& title, const std::string& kind = "dialog") {
        const auto found = driver_->waitForWindow([&](const UiWindow& w) {
            return w.visible && (title.empty() || w.title == title) && w.kind == kind;
        });
        EXPECT_TRUE(found) << "no window " << title;
        return found.value_or(UiWindow{});
    }
    std::optional<UiControl> control(const std::string& window, const std::string& id) {
        for (const auto& c : driver_->controls(window).value_or(std::vector<UiControl>{}))
            if (c.id == id)
                return c;
        return std::nullopt;
    }

private:
    std::unique_ptr<Subprocess> child_;
    std::unique_ptr<UiDriver> driver_;
};

inline std::string artifact(const std::string& name) {
    const char* folder = std::getenv("TESSALY_TEST_ARTIFACTS");
    return folder ? (std::filesystem::path(folder) / (name + ".png")).string() : "/dev/null";
}

inline bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

} // namespace tessaly::ui::testing
