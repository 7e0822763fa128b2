// Programs on an X display of the test's own (Xvfb): the test driver acting on and grabbing another
// process's window, a dialog transient for another process's window, and the tray icon against a
// StatusNotifierWatcher of the test's own, its menu read over the menu protocol.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fstream>
#include <mutex>

#include "support/bus_peer.h"
#include "support/program.h"
#include "testsupport/xvfb.h"
#include "ui/box_flags.h"

namespace tessaly::ui {
namespace {

using tessaly::testing::UiWindow;
using tessaly::testing::Xvfb;
using testing::artifact;
using testing::BusPeer;
using testing::Program;
using testing::waitFor;

// Each test constructs its own fixture, so it gets its own display object. The environment is set
// in the test process before the test body runs, so the programs a test starts come after DISPLAY
// and the Qt platform have been chosen.
class OnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so a machine without a
        // usable Xvfb reports a skip and its reason rather than a failure.
        if (!display_.running())
            GTEST_SKIP() << display_.why();
        ::setenv("DISPLAY", display_.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    // The output of an X client program run against the display.
    std::string xclient(std::vector<std::string> arguments) {
        // The display option goes right after the program name and before the caller's own
        // options. The list must therefore hold at least the program name, since begin() + 1 is
        // not valid on an empty vector.
        arguments.insert(arguments.begin() + 1, {"-display", display_.display()});
        return tessaly::testing::runProcess(arguments, std::chrono::seconds(30)).out;
    }
    Xvfb display_;
};

// The width and height a PNG file's header gives.
std::pair<int, int> pngSize(const std::string& path) {
    // A PNG opens with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
    // so the width starts at byte 16 and the height at byte 20. A file that cannot be opened
    // leaves the zeroed buffer and gives 0 by 0.
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // PNG integers are big-endian: the bytes 00 00 04 00 give 4 << 8, which is 1024.
    const auto at = [&](int i) {
        return int(header[i]) << 24 | int(header[i + 1]) << 16 | int(header[i + 2]) << 8 | int(header[i + 3]);
    };
    return {at(16), at(20)};
}

// The form the X tools take for window ids and print them in, so one helper serves both the
// arguments and the search in their output. 32 characters hold the prefix, 16 digits and the
// terminator.
std::string hex(long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

TEST_F(OnX11, TheDriverActsOnAndGrabsAnotherProcesssWindow) {
    Program program({"boxes"});
    ASSERT_EQ(program.said(), "ready");
    const UiWindow dialog = program.window("Presence Window");
    ASSERT_NE(dialog.handle, 0); // an X11 window
    EXPECT_NE(xclient({"xwininfo", "-id", hex(dialog.handle)}).find("\"Presence Window\""),
              std::string::npos);

    ASSERT_TRUE(program.driver().setText(dialog.id, "151", "typed under Xvfb"));
    // The edit control belongs to another process, so its text is polled until the change shows.
    ASSERT_TRUE(waitFor([&] { return program.control(dialog.id, "151")->text == "typed under Xvfb"; }));
    const std::string window = artifact("x11-window-of-another-process");
    const auto grabbed = program.driver().grab(dialog.id, window);
    ASSERT_TRUE(grabbed) << program.driver().lastError();
    // The size the driver reports is checked against the file it wrote, so neither is taken on its
    // own word.
    EXPECT_EQ(pngSize(window), *grabbed);
    EXPECT_GT(grabbed->first, 100);
    const std::string screen = artifact("x11-screen");
    // An empty window id grabs the whole screen.
    const auto whole = program.driver().grab("", screen);
    ASSERT_TRUE(whole) << program.driver().lastError();
    EXPECT_EQ(*whole, std::make_pair(1024, 768));
    EXPECT_EQ(pngSize(screen), *whole);

    ASSERT_TRUE(program.driver().click(dialog.id, "1"));
    // The box has the same title as the dialog, so the second argument is what tells them apart.
    const UiWindow box = program.window("Presence Window", "messagebox");
    EXPECT_TRUE(program.driver().grab(box.id, artifact("x11-box-of-another-process")));
    ASSERT_TRUE(program.driver().click(box.id, std::to_string(IDYES)));
    // The messages are read in the order the program sends them: the box's answer comes before the
    // dialog's closing.
    EXPECT_EQ(program.said(), "answered Yes");
    EXPECT_EQ(program.said(), "closed " + std::to_string(IDOK));
}

TEST_F(OnX11, ADialogIsTransientForAnotherProcesssWindow) {
    Program owner({"presence"});
    const std::string ready = owner.said();
    // rfind with position 0 tests for a prefix. "ready " is 6 characters long, so "ready 4194311"
    // leaves 4194311, which hex writes as 0x400007.
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    const long ownerHandle = std::stol(ready.substr(6));
    ASSERT_NE(ownerHandle, 0);
    // The owner stays in scope until the test ends, so its window is still there when the property
    // is read.
    Program shown({"transient", std::to_string(ownerHandle)});
    const std::string made = shown.said();
    ASSERT_EQ(made.rfind("transient ", 0), 0u) << made;
    const long dialogHandle = std::stol(made.substr(10));
    const std::string transientFor = xclient({"xprop", "-id", hex(dialogHandle), "WM_TRANSIENT_FOR"});
    EXPECT_NE(transientFor.find("window id # " + hex(ownerHandle)), std::string::npos) << transientFor;
}

constexpr const char* watcherInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// A notification area of the status notifier protocol: it records the items that register.
class Watcher {
public:
    // The handler captures this and adds to items_, while the test reads the list through item();
    // mutex_ guards both sides.
    Watcher()
        : peer_(
              "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcherInterface,
              [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                  if (method == "RegisterStatusNotifierItem") {
                      const gchar* service = nullptr;
                      // "&s" borrows the string from parameters, so it is not freed here; items_
                      // stores a copy.
                      g_variant_get(parameters, "(&s)", &service);
                      std::lock_guard lock(mutex_);
                      // An item names its service, or its object path on the caller's connection.
                      items_.push_back(service[0] == '/' ? g_dbus_method_invocation_get_sender(invocation)
                                                         : service);
                  }
                  // Every method gets an empty reply, host registration included, so that no
                  // caller is left waiting. The lock has been released by then.
                  g_dbus_method_invocation_return_value(invocation, nullptr);
              },
              [](const std::string& name) -> GVariant* {
                  // Reports a host although none is recorded, so an item sees a notification area
                  // ready to show it.
                  if (name == "IsStatusNotifierHostRegistered")
                      return g_variant_new_boolean(TRUE);
                  if (name == "ProtocolVersion")
                      return g_variant_new_int32(0);
                  // The list is answered empty whatever items_ holds; the test reads registrations
                  // through item() instead.
                  if (name == "RegisteredStatusNotifierItems")
                      return g_variant_new_strv(nullptr, 0);
                  return nullptr;
              }) {}

    bool running() const { return peer_.running(); }
    // Gives a copy of the first registration, which stays valid after the lock is released, or
    // nothing before any item has registered.
    std::optional<std::string> item() {
        std::lock_guard lock(mutex_);
        return items_.empty() ? std::nullopt : std::optional(items_.front());
    }
    BusPeer& peer() { return peer_; }

private:
    std::mutex mutex_;
    std::vector<std::string> items_;
    // Declared last, so it is built after the mutex and list its handler uses and destroyed before
    // them.
    BusPeer peer_;
};

// The defaults are those the menu protocol gives a property that is left out: enabled, and -1 for
// an entry that cannot be toggled.
struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true;
    int toggleState = -1;
    bool separator = false;
    int depth = 0;
};

// Flattens the menu tree in display order, each entry before those of its submenu. Entries are
// appended to out, so the caller clears it between readings.
void readLayout(GVariant* node, int depth, std::vector<MenuEntry>& out) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // "@" hands out new references to both containers, released at the end of the function.
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    // The root at depth 0 stands for the menu itself and is not listed; its direct entries have
    // depth 1.
    if (depth > 0) {
        MenuEntry entry;
        entry.id = id;
        entry.depth = depth;
        const gchar* text = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &text))
            entry.label = text;
        // g_variant_lookup writes a whole gboolean, which is an int, so a bool cannot be passed. A
        // missing property leaves the default untouched.
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled))
            entry.enabled = enabled;
        gint32 state = -1;
        if (g_variant_lookup(properties, "toggle-state", "i", &state))
            entry.toggleState = state;
        const gchar* type = nullptr;
        entry.separator =
            g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator";
        bool visible = true;
        gboolean shown = TRUE;
        if (g_variant_lookup(properties, "visible", "b", &shown))
            visible = shown;
        // A hidden entry is left out, but its children are still read below.
        if (visible)
            out.push_back(entry);
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_child_value(children, i);
        // Each child comes boxed in a variant and must be unwrapped before its id, properties and
        // children can be read. Both references are dropped after the recursion, when the entries
        // hold their own copies of the text.
        GVariant* inner = g_variant_get_variant(child);
        readLayout(inner, depth + 1, out);
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

TEST_F(OnX11, TheTrayIconsMenuIsBuiltBeforeEachShowingAndReadOverTheMenuProtocol) {
    // The watcher must own its name before the program starts, so that the tray icon finds it when
    // it is shown.
    Watcher watcher;
    ASSERT_TRUE(watcher.running());
    Program program({"tray"});
    ASSERT_EQ(program.said(), "shown");
    if (!waitFor([&] { return watcher.item().has_value(); }))
        GTEST_SKIP() << "the platform plug-in does not use the status notifier protocol";
    const std::string item = *watcher.item();
    BusPeer& bus = watcher.peer();

    GVariant* tip = bus.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    ASSERT_NE(tip, nullptr);
    GVariant* tipValue = nullptr;
    g_variant_get(tip, "(v)", &tipValue);
    const gchar* title = nullptr;
    // The tooltip is a structure of icon name, icon pixmaps, title and text, so index 2 is the
    // title. The string is borrowed from tipValue and must be read before that is released.
    g_variant_get_child(tipValue, 2, "&s", &title);
    EXPECT_EQ(std::string(title).size(), 127u);
    g_variant_unref(tipValue);
    g_variant_unref(tip);

    GVariant* menuReply = bus.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_NE(menuReply, nullptr);
    GVariant* menuValue = nullptr;
    g_variant_get(menuReply, "(v)", &menuValue);
    // The property holds the object path of the menu, copied here before its variant is released.
    const std::string menu = g_variant_get_string(menuValue, nullptr);
    g_variant_unref(menuValue);
    g_variant_unref(menuReply);

    std::vector<MenuEntry> entries;
    // Two rounds show that the menu is built anew each time: the program's count goes from 1 to 2.
    for (int showing = 1; showing <= 2; ++showing) {
        GVariant* shown =
            bus.call(item, menu, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
        ASSERT_NE(shown, nullptr);
        g_variant_unref(shown);
        EXPECT_EQ(program.said(), "menu built " + std::to_string(showing));
        // Asks from the root (0) through all levels (-1), with an empty name list meaning every
        // property.
        GVariant* layout = bus.call(item, menu, "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        ASSERT_NE(layout, nullptr);
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
        // Only the last showing's entries remain, so the id clicked later belongs to the menu as
        // last built.
        entries.clear();
        readLayout(root, 0, entries);
        g_variant_unref(root);
        g_variant_unref(layout);
    }
    // The pointer refers into entries and holds only while that vector is unchanged.
    auto find = [&](const std::string& label) -> const MenuEntry* {
        for (const auto& entry : entries)
            if (entry.label == label)
                return &entry;
        return nullptr;
    };
    ASSERT_NE(find("_About..."), nullptr);
    ASSERT_NE(find("_Start"), nullptr);
    EXPECT_FALSE(find("_Start")->enabled); // grey
    EXPECT_TRUE(find("S_top")->enabled);
    ASSERT_NE(find("_Update Automatically"), nullptr);
    EXPECT_EQ(find("_Update Automatically")->toggleState, 1); // checked
    // The submenu's own entry is at depth 1, so an entry inside it is at 2.
    EXPECT_EQ(find("_Update Automatically")->depth, 2);       // in its submenu
    ASSERT_NE(find("E_xit"), nullptr);

    GVariant* clicked =
        bus.call(item, menu, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", find("E_xit")->id, "clicked", g_variant_new_int32(0), 0u));
    // The reply itself is not checked; the program's next message shows whether the click arrived.
    if (clicked)
        g_variant_unref(clicked);
    EXPECT_EQ(program.said(), "command 524");

    GVariant* activated = bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                   g_variant_new("(ii)", 0, 0));
    if (activated)
        g_variant_unref(activated);
    EXPECT_EQ(program.said(), "double-click");
}

} // namespace
} // namespace tessaly::ui
