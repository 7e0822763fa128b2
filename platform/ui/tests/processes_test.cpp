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
#include "support/program.h"
#include "ui/box_flags.h"
#include "ui/presence.h"

namespace tessaly::ui {
namespace {

using tessaly::testing::UiWindow;
using testing::artifact;
using testing::Program;
using testing::waitFor;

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

    // The driver lists the items of the lists, checks, chooses and types.
    auto& driver = program.driver();
    EXPECT_EQ(program.control(dialog.id, "22")->items, std::vector<std::string>({"%Y-%m-%d", "%d-%m-%Y"}));
    EXPECT_EQ(program.control(dialog.id, "23")->items, std::vector<std::string>({"first", "second"}));
    ASSERT_TRUE(driver.check(dialog.id, "18", true));
    ASSERT_TRUE(driver.choose(dialog.id, "22", "%d-%m-%Y"));
    ASSERT_TRUE(driver.choose(dialog.id, "23", "second"));
    EXPECT_FALSE(driver.choose(dialog.id, "23", "third"));
    ASSERT_TRUE(driver.keys(dialog.id, "12", "Backspace, X"));
    ASSERT_TRUE(driver.keys(dialog.id, "13", "4, A"));
    EXPECT_TRUE(waitFor([&] { return program.control(dialog.id, "13")->text == "1234"; }));
    EXPECT_TRUE(program.control(dialog.id, "18")->checked);
    EXPECT_EQ(program.control(dialog.id, "22")->text, "%d-%m-%Y");
    EXPECT_EQ(program.control(dialog.id, "23")->text, "second");
    EXPECT_EQ(program.control(dialog.id, "12")->text, "Scax"); // the X key without Shift
    EXPECT_FALSE(program.control(dialog.id, "16")->visible);
    EXPECT_FALSE(program.control(dialog.id, "17")->enabled);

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
