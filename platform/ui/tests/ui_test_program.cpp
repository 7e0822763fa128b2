// The program under test of the framework's process tests; it shows windows, answers the UI test driver and
// reports on its standard output.
//
//   ui-test-program modal NAME       publishes a probe under NAME, shows dialog 100 modally until it is
//   closed ui-test-program presence         shows the presence window (title "Presence Window") beside
//   another window ui-test-program transient HANDLE shows dialog 101 transient for another process's window
//   ui-test-program boxes            shows dialog 150, whose OK asks a Yes/No question
//   ui-test-program tray             shows the tray icon with menu 505, reporting its commands
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QWindow>

#include "UiProbe_proxy.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/remoting/bus.h"
#include "os/resource_module.h"
#include "ui/application.h"
#include "ui/controls/filtered_edit.h"
#include "ui/menus.h"
#include "ui/message_box.h"
#include "ui/native_window.h"
#include "ui/template_dialog.h"
#include "ui/tray_icon.h"

namespace {

using namespace tessaly;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Probe : public CComObjectRootEx<CComMultiThreadModel>, public IUiProbe {
public:
    BEGIN_COM_MAP(Probe)
    COM_INTERFACE_ENTRY(IUiProbe)
    END_COM_MAP()

    HRESULT Echo(BSTR text, BSTR* back) override {
        CComBSTR answer(text);
        answer.Append(QApplication::activeModalWidget() ? u" (served with a modal window open)"
                                                        : u" (no modal window)");
        *back = answer.Detach();
        return S_OK;
    }
};

// Dialog 100 with items in its lists.
class ListsDialog : public ui::TemplateDialog {
public:
    explicit ListsDialog(const os::ModuleResources& resources) : TemplateDialog(resources, 100) {}

protected:
    bool OnInitDialog() override {
        control<QComboBox>(22)->addItems({"%Y-%m-%d", "%d-%m-%Y"});
        control<QListWidget>(23)->addItems({"first", "second"});
        return true;
    }
};

// Dialog 150: its OK asks before it closes.
class AskingDialog : public ui::TemplateDialog {
public:
    explicit AskingDialog(const os::ModuleResources& resources) : TemplateDialog(resources, 150) {}

protected:
    void OnOK() override {
        const int answer =
            ui::messageBox(this, "Save the changes?", "Presence Window", MB_YESNO | MB_ICONQUESTION);
        say("answered " + std::string(ui::answerName(answer)));
        if (answer == IDYES)
            EndDialog(IDOK);
    }
};

int modal(ui::Application&, const os::ModuleResources& resources, const std::string& name) {
    CComObject<Probe>* probe = nullptr;
    if (FAILED(CComObject<Probe>::CreateInstance(&probe)) || !probe)
        return 1;
    const CComPtr<IUiProbe> held(probe);
    if (const HRESULT hr = com::remoting::publishObject(held, IID_IUiProbe, name); FAILED(hr)) {
        say("cannot publish the probe: " + std::to_string(hr));
        return 1;
    }
    ListsDialog dialog(resources);
    QTimer::singleShot(0, [] { say("ready"); });
    const int result = dialog.DoModal();
    say("closed " + std::to_string(result));
    com::remoting::revokePublished(name);
    return 0;
}

int presence(ui::Application& app, const os::ModuleResources& resources) {
    app.declarePresenceTitle("Presence Window");
    ui::TemplateDialog window(resources, 150);
    ui::TemplateDialog other(resources, 101);
    if (!window.Create(true) || !other.Create(true))
        return 1;
    // Once the other window has the focus, the presence window reports when it gets it back.
    QTimer::singleShot(0, &other, [&other] { other.activateWindow(); });
    QTimer::singleShot(300, &window, [&window] {
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &window, [&window](QWindow* focus) {
            if (focus && focus == window.windowHandle())
                window.control<ui::FilteredEdit>(151)->setText("active");
        });
        say("ready " + std::to_string(ui::nativeHandle(&window)));
    });
    return app.run();
}

int transient(ui::Application& app, const os::ModuleResources& resources, long owner) {
    ui::TemplateDialog dialog(resources, 101);
    const bool made = ui::makeTransientFor(&dialog, owner);
    if (!dialog.Create(true))
        return 1;
    say(std::string(made ? "transient " : "not-transient ") + std::to_string(ui::nativeHandle(&dialog)));
    return app.run();
}

int boxes(ui::Application& app, const os::ModuleResources& resources) {
    AskingDialog dialog(resources);
    QTimer::singleShot(0, [] { say("ready"); });
    const int result = dialog.DoModal();
    say("closed " + std::to_string(result));
    (void)app;
    return 0;
}

int tray(ui::Application& app, const os::ModuleResources& resources) {
    ui::TrayIcon icon(resources);
    icon.setIcon(500);
    icon.setToolTip(QStringLiteral("Tessaly service is waiting for initialization. ") + QString(100, u'.'));
    int builds = 0;
    icon.setMenuBuilder([&](QMenu& menu) {
        const auto template505 = ui::loadMenu(resources, 505);
        ui::appendMenuItems(menu, template505->items.front().items);
        ui::setMenuItemState(menu, 526, {.isDefault = true});
        ui::setMenuItemState(menu, 706, {.checked = true});
        ui::setMenuItemState(menu, 525, {.grey = true});
        say("menu built " + std::to_string(++builds));
    });
    icon.setCommandHandler([](UINT id) { say("command " + std::to_string(id)); });
    icon.setDoubleClickHandler([] { say("double-click"); });
    say(icon.show() ? "shown" : "not shown");
    return app.run();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const std::string argument = argc > 2 ? argv[2] : "";
    ui::Application app(argc, argv);
    com::remoting::registerUiProbeMarshalers(); // keeps the probe's proxies linked
    const os::ModuleResources resources(os::currentModuleFileName());
    if (mode == "modal")
        return modal(app, resources, argument);
    if (mode == "presence")
        return presence(app, resources);
    if (mode == "transient")
        return transient(app, resources, std::atol(argument.c_str()));
    if (mode == "boxes")
        return boxes(app, resources);
    if (mode == "tray")
        return tray(app, resources);
    return 2;
}
