// The tests' side of the UI test driver (a program started with TESSALY_UI_TEST_DRIVER set answers these
// requests on the session bus): its windows and controls, acting on them, answering its next box and grabbing
// its windows to PNG files.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace tessaly::testing {

struct UiWindow {
    std::string id;
    std::string title;
    std::string kind; // "dialog", "messagebox", "window"
    bool visible = false;
    bool enabled = false;
    long handle = 0; // the X11 window id, 0 without X11
};

struct UiControl {
    std::string id;
    std::string kind; // "button", "edit", "label", ...
    std::string text;
    bool enabled = false;
    bool visible = false;
    bool checked = false;
    std::vector<std::string> items;
};

class UiDriver {
public:
    // The driver of the process pid on the session bus.
    explicit UiDriver(pid_t pid);
    ~UiDriver();
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    // The requests; a request the program refuses (no such window or control) gives false or nullopt, with
    // the program's reason in lastError().
    std::optional<std::vector<UiWindow>> windows();
    std::optional<std::vector<UiControl>> controls(const std::string& window);
    bool setText(const std::string& window, const std::string& control, const std::string& text);
    bool click(const std::string& window, const std::string& control);
    bool check(const std::string& window, const std::string& control, bool checked);
    bool choose(const std::string& window, const std::string& control, const std::string& item);
    bool keys(const std::string& window, const std::string& control, const std::string& keys);
    bool answerNextBox(int answer);
    bool closeWindow(const std::string& window);
    // Writes the window (or, for an empty id, the screen) to a PNG file; its size.
    std::optional<std::pair<int, int>> grab(const std::string& window, const std::string& pngPath);

    // The first window for which `match` holds, waited for up to `timeout`.
    std::optional<UiWindow> waitForWindow(const std::function<bool(const UiWindow&)>& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
    const std::string& lastError() const { return error_; }

private:
    bool call(const char* method, GVariant* parameters, GVariant** reply = nullptr);

    GDBusConnection* bus_ = nullptr;
    std::string name_;
    std::string error_;
};

} // namespace tessaly::testing
