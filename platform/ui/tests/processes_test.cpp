// Programs in processes of their own on the private bus: a call from another process served while the
// program's modal dialog is open, the test driver acting on a program's dialog and its boxes, and the
// presence of a window seen, raised and ended from another process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "UiProbe_proxy.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "testsupport/process.h"
#include "testsupport/ui_driver.h"
#include "ui/box_flags.h"
#include "ui/presence.h"

namespace tessaly::ui {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::Subprocess;
using tessaly::testing::UiControl;
using tessaly::testing::UiDriver;
using tessaly::testing::UiWindow;

// The program under test, driven over the bus.
class Program {
public:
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

std::string artifact(const std::string& name) {
    const char* folder = std::getenv("TESSALY_TEST_ARTIFACTS");
    return folder ? (std::filesystem::path(folder) / (name + ".png")).string() : "/dev/null";
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(Processes, ACallFromAnotherProcessIsServedWhileAModalDialogIsOpen) {
    const std::string name = "org.tessaly.test.UiProbe.p" + std::to_string(::getpid());
    Program program({"modal", name});
    ASSERT_EQ(program.said(), "ready");
    const UiWindow dialog = program.window("Every Control");

    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    com::remoting::registerUiProbeMarshalers(); // keeps the probe's proxies linked
    {
        CComPtr<IUiProbe> probe;
        ASSERT_EQ(com::remoting::connectToPublished(name, IID_IUiProbe, reinterpret_cast<void**>(&probe)),
                  S_OK);
        CComBSTR answer;
        ASSERT_EQ(probe->Echo(CComBSTR(u"ping"), &answer), S_OK);
        EXPECT_EQ(std::u16string(answer.m_str, answer.Length()), u"ping (served with a modal window open)");
    }
    CoUninitialize();

    EXPECT_TRUE(program.driver().grab(dialog.id, artifact("modal-dialog-of-another-process")));
    ASSERT_TRUE(program.driver().closeWindow(dialog.id));
    EXPECT_EQ(program.said(), "closed " + std::to_string(IDCANCEL));
}

TEST(Processes, TheDriverActsOnAProgramsDialogAndAnswersItsBoxes) {
    Program program({"boxes"});
    ASSERT_EQ(program.said(), "ready");
    const UiWindow dialog = program.window("Presence Window");
    const auto controls = program.driver().controls(dialog.id);
    ASSERT_TRUE(controls);
    const auto edit = program.control(dialog.id, "151");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->kind, "edit");
    EXPECT_TRUE(edit->enabled && edit->visible);
    const auto ok = program.control(dialog.id, "1");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, "button");
    EXPECT_EQ(ok->text, "OK");

    ASSERT_TRUE(program.driver().setText(dialog.id, "151", "typed by the driver"));
    EXPECT_TRUE(waitFor([&] { return program.control(dialog.id, "151")->text == "typed by the driver"; }));
    EXPECT_FALSE(program.driver().setText(dialog.id, "999", "x"));
    EXPECT_NE(program.driver().lastError().find("no control 999"), std::string::npos);

    // OK asks: the box is a window of its own, answered by a click on No.
    ASSERT_TRUE(program.driver().click(dialog.id, "1"));
    const UiWindow box = program.window("Presence Window", "messagebox");
    EXPECT_TRUE(program.control(box.id, std::to_string(IDYES)));
    EXPECT_TRUE(program.driver().grab(box.id, artifact("box-of-another-process")));
    ASSERT_TRUE(program.driver().click(box.id, std::to_string(IDNO)));
    EXPECT_EQ(program.said(), "answered No");
    // The next box is answered before it is asked.
    ASSERT_TRUE(program.driver().answerNextBox(IDYES));
    ASSERT_TRUE(program.driver().click(dialog.id, "1"));
    EXPECT_EQ(program.said(), "answered Yes");
    EXPECT_EQ(program.said(), "closed " + std::to_string(IDOK));
}

TEST(Processes, APresenceWindowOfOneProcessIsSeenAndRaisedByAnother) {
    constexpr const char* title = "Presence Window";
    EXPECT_FALSE(windowWithTitleExists(title));
    {
        Program program({"presence"});
        ASSERT_EQ(program.said().rfind("ready", 0), 0u);
        ASSERT_TRUE(waitFor([&] { return windowWithTitleExists(title); }));
        const UiWindow window = program.window(title);
        EXPECT_NE(program.control(window.id, "151")->text, "active");
        EXPECT_TRUE(activateWindowByTitle(title));
        EXPECT_TRUE(waitFor([&] { return program.control(window.id, "151")->text == "active"; }));
        EXPECT_FALSE(activateWindowByTitle("Not Shown By Anyone"));

        // The flag ends with its window.
        ASSERT_TRUE(program.driver().closeWindow(window.id));
        EXPECT_TRUE(waitFor([&] { return !windowWithTitleExists(title); }));
        EXPECT_FALSE(activateWindowByTitle(title));
    }
    // And with its process, however that ends.
    Program killed({"presence"});
    ASSERT_EQ(killed.said().rfind("ready", 0), 0u);
    ASSERT_TRUE(waitFor([&] { return windowWithTitleExists(title); }));
    killed.process().signal(SIGKILL);
    EXPECT_TRUE(waitFor([&] { return !windowWithTitleExists(title); }));
}

} // namespace
} // namespace tessaly::ui
