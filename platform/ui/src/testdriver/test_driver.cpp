/*
 * Lets another process drive this program's widgets over the session bus: list windows and
 * controls, enter text, click, choose, send keys and grab pictures. TestDriver registers one
 * object, and onMethod() handles its requests, finding the window by id or title and then the
 * control by object name. Arguments are checked before the reply, while changes to a window or
 * control are queued on the GUI event loop and run after it. A successful reply therefore means
 * accepted, not done, and a client has to read the state again to see the effect.
 */
#include "testdriver/test_driver.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include "boxes/box_answers.h"
#include "ui/controls/ip_address_edit.h"
#include "ui/dialog_template.h"
#include "ui/native_window.h"

namespace tessaly::ui {
namespace {

constexpr const char* objectPath = "/org/tessaly/UiTestDriver";
// GLib checks incoming arguments against these signatures before onMethod() runs, which is why the
// handler reads them without testing their types. A change here must be matched in the g_variant
// format strings below. ListWindows returns id, title, kind, visible, enabled and native handle;
// ListControls returns name, kind, text, enabled, visible, checked and items.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.tessaly.UiTestDriver">
    <method name="ListWindows"><arg type="a(sssbbx)" direction="out"/></method>
    <method name="ListControls"><arg type="s" name="window" direction="in"/>
      <arg type="a(sssbbbas)" direction="out"/></method>
    <method name="SetText"><arg type="s" name="window" direction="in"/><arg type="s" name="control" direction="in"/>
      <arg type="s" name="text" direction="in"/></method>
    <method name="Click"><arg type="s" name="window" direction="in"/><arg type="s" name="control" direction="in"/></method>
    <method name="Check"><arg type="s" name="window" direction="in"/><arg type="s" name="control" direction="in"/>
      <arg type="b" name="checked" direction="in"/></method>
    <method name="Choose"><arg type="s" name="window" direction="in"/><arg type="s" name="control" direction="in"/>
      <arg type="s" name="item" direction="in"/></method>
    <method name="Keys"><arg type="s" name="window" direction="in"/><arg type="s" name="control" direction="in"/>
      <arg type="s" name="keys" direction="in"/></method>
    <method name="AnswerNextBox"><arg type="i" name="answer" direction="in"/></method>
    <method name="CloseWindow"><arg type="s" name="window" direction="in"/></method>
    <method name="Grab"><arg type="s" name="window" direction="in"/><arg type="s" name="path" direction="in"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/></method>
  </interface>
</node>)xml";

// The id is the widget's address in hex, so 0x1f40 gives "w1f40". It is unique among live windows,
// but may turn up again once a window has been destroyed.
QString windowId(const QWidget* window) {
    return QStringLiteral("w%1").arg(reinterpret_cast<quintptr>(window), 0, 16);
}

// An id is tried first and finds hidden windows too. A title matches only visible windows, and the
// first match wins when several share it.
QWidget* findWindow(const QString& idOrTitle) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (windowId(window) == idOrTitle)
            return window;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == idOrTitle)
            return window;
    return nullptr;
}

// Object names need not be unique, so widgets of that name without a control kind are passed over.
QWidget* findNamedControl(QWidget* window, const QString& id) {
    for (QWidget* widget : window->findChildren<QWidget*>(id))
        if (controlKind(widget))
            return widget;
    return nullptr;
}

const char* windowKind(const QWidget* window) {
    // QMessageBox derives from QDialog, so it has to be tested first.
    if (qobject_cast<const QMessageBox*>(window))
        return "messagebox";
    if (qobject_cast<const QDialog*>(window))
        return "dialog";
    return "window";
}

// Gives the one string that stands for a control's state: the caption or content where it has one,
// the number for sliders and progress bars, and the current entry for tabs, lists and trees.
// Without a current item, or for another type of widget, the result is empty.
QString controlText(QWidget* widget) {
    // A blank address field reads as empty, whatever its text() would give.
    if (auto* ip = dynamic_cast<IpAddressEdit*>(widget))
        return ip->isBlank() ? QString() : ip->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* slider = qobject_cast<QSlider*>(widget))
        return QString::number(slider->value());
    if (auto* progress = qobject_cast<QProgressBar*>(widget))
        return QString::number(progress->value());
    if (auto* tabs = qobject_cast<QTabBar*>(widget))
        return tabs->tabText(tabs->currentIndex());
    if (auto* tree = qobject_cast<QTreeWidget*>(widget))
        return tree->currentItem() ? tree->currentItem()->text(0) : QString();
    if (auto* list = qobject_cast<QListWidget*>(widget))
        return list->currentItem() ? list->currentItem()->text() : QString();
    return {};
}

QStringList controlItems(QWidget* widget) {
    QStringList items;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
    } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        // Only top-level rows are listed, each as its cells joined by tabs, so a row of "Disk" and
        // "20 GB" becomes "Disk\t20 GB".
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < tree->columnCount(); ++c)
                cells << tree->topLevelItem(i)->text(c);
            items << cells.join(QLatin1Char('\t'));
        }
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i)
            items << tabs->tabText(i);
    }
    return items;
}

// Selects the entry with the given text and returns false if there is none or the widget has no
// entries. Trees are matched on the first column of top-level rows only, not on the joined text
// that controlItems() returns.
bool choose(QWidget* widget, const QString& item) {
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(item);
        if (index < 0)
            return false;
        combo->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the user,
        // so it is emitted here for slots that listen to it.
        Q_EMIT combo->activated(index);
        return true;
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        const auto found = list->findItems(item, Qt::MatchExactly);
        if (found.isEmpty())
            return false;
        list->setCurrentItem(found.front());
        return true;
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->text(0) == item) {
                tree->setCurrentItem(tree->topLevelItem(i));
                return true;
            }
        }
        return false;
    }
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == item) {
                tabs->setCurrentIndex(i);
                return true;
            }
        }
    }
    return false;
}

// Reads a key sequence in Qt's portable form and sends press and release for each stroke: "Ctrl+A,
// Del" gives two strokes. A QKeySequence holds no more than four, so longer input needs several
// requests.
void sendKeys(QWidget* widget, const QString& keys) {
    const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        const Qt::Key key = combination.key();
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        QString text;
        // Text goes along only without Ctrl, Alt or Meta, as such strokes are commands and not
        // typing. Key codes for letters are those of the capitals: "A" is 0x41 and sends "a",
        // while "Shift+A" sends "A". Keys outside printable ASCII carry no text.
        if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            if (key == Qt::Key_Space)
                text = QStringLiteral(" ");
            else if (key >= 0x20 && key < 0x7F)
                text = modifiers & Qt::ShiftModifier ? QString(QChar(key)) : QString(QChar(key)).toLower();
        }
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        // Delivered straight to the widget and handled before the call returns, so press and
        // release stay in order.
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(widget, &release);
    }
}

// Runs the action on the GUI thread after the reply went out.
template <class Action>
void later(QWidget* target, Action action) {
    // The target is the timer's context: if it is destroyed before the timer fires, the action is
    // dropped, so the raw pointers captured by the actions are not used after that.
    QTimer::singleShot(0, target, action);
}

// Completes the request with an error. The caller must return at once, since an invocation may be
// answered only once.
void fail(GDBusMethodInvocation* invocation, const std::string& what) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  what.c_str());
}

void listWindows(GDBusMethodInvocation* invocation) {
    GVariantBuilder windows;
    g_variant_builder_init(&windows, G_VARIANT_TYPE("a(sssbbx)"));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Menus, tool tips and the desktop are top-level widgets to Qt as well, but are left out
        // of the list.
        if (window->windowType() == Qt::Desktop || qobject_cast<QMenu*>(window) ||
            window->inherits("QTipLabel"))
            continue;
        // The arguments are variadic, so their sizes must fit the format: "x" reads 64 bits, hence
        // the cast, while the bools are promoted to the int that "b" expects.
        g_variant_builder_add(&windows, "(sssbbx)", windowId(window).toUtf8().constData(),
                              window->windowTitle().toUtf8().constData(), windowKind(window),
                              window->isVisible(), window->isEnabled(),
                              static_cast<gint64>(nativeHandle(window)));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sssbbx))", &windows));
}

void listControls(QWidget* window, GDBusMethodInvocation* invocation) {
    GVariantBuilder controls;
    g_variant_builder_init(&controls, G_VARIANT_TYPE("a(sssbbbas)"));
    // The search goes through all levels below the window, so controls inside group boxes and
    // pages are found; plain containers without a control kind are skipped.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const auto kind = controlKind(widget);
        if (!kind)
            continue;
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const QString& item : controlItems(widget))
            g_variant_builder_add(&items, "s", item.toUtf8().constData());
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // isVisibleTo(window) leaves the window's own state out: a control in a hidden window
        // still counts as visible, one on a hidden page does not. The checked flag is false for
        // anything but a button. The items builder is used up by this call and is set up anew for
        // the next control.
        g_variant_builder_add(&controls, "(sssbbbas)", widget->objectName().toUtf8().constData(),
                              controlKindName(*kind), controlText(widget).toUtf8().constData(),
                              widget->isEnabled(), widget->isVisibleTo(window), button && button->isChecked(),
                              &items);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sssbbbas))", &controls));
}

// Serves the requests in order of what they need: first those without a window, then Grab, whose
// window may be left empty, then those on a window, and last those on a control in it. Each path
// must answer the invocation exactly once.
void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "ListWindows")
        return listWindows(invocation);
    // Has to be handled before the window name is read, because its first argument is a number and
    // not a string.
    if (name == "AnswerNextBox") {
        gint32 answer = 0;
        g_variant_get(parameters, "(i)", &answer);
        detail::answerBox(answer);
        return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    const gchar* windowName = nullptr;
    // "&s" borrows the text from parameters, which is only certain to live as long as this call.
    // What a queued action needs later is therefore copied into a QString first.
    g_variant_get_child(parameters, 0, "&s", &windowName);
    const QString windowText = QString::fromUtf8(windowName);
    if (name == "Grab") {
        const gchar* path = nullptr;
        g_variant_get_child(parameters, 1, "&s", &path);
        QPixmap image;
        // An empty name takes the whole primary screen. Without a screen the image stays null and
        // the request fails below.
        if (windowText.isEmpty()) {
            if (QScreen* screen = QGuiApplication::primaryScreen())
                image = screen->grabWindow(0);
        } else if (QWidget* window = findWindow(windowText)) {
            image = window->grab();
        } else {
            return fail(invocation, "no window " + windowText.toStdString());
        }
        // The file is written before the reply, so a client can open it as soon as it receives the
        // size.
        if (image.isNull() || !image.save(QString::fromUtf8(path), "PNG"))
            return fail(invocation, std::string("cannot grab to ") + path);
        return g_dbus_method_invocation_return_value(invocation,
                                                     g_variant_new("(ii)", image.width(), image.height()));
    }
    QWidget* window = findWindow(windowText);
    if (!window)
        return fail(invocation, "no window " + windowText.toStdString());
    if (name == "ListControls")
        return listControls(window, invocation);
    if (name == "CloseWindow") {
        // Closing may run handlers that open a modal prompt, which would hold back the reply if
        // done here.
        later(window, [window] { window->close(); });
        return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    const gchar* controlName = nullptr;
    g_variant_get_child(parameters, 1, "&s", &controlName);
    QWidget* control = findNamedControl(window, QString::fromUtf8(controlName));
    if (!control)
        return fail(invocation, std::string("no control ") + controlName + " in " + windowText.toStdString());
    if (name == "SetText") {
        const gchar* text = nullptr;
        g_variant_get_child(parameters, 2, "&s", &text);
        const QString value = QString::fromUtf8(text);
        if (auto* ip = dynamic_cast<IpAddressEdit*>(control)) {
            later(control, [ip, value] { ip->setText(value); });
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // Selecting everything and inserting replaces the content the way typing does, with
            // the line edit's validator applied, which setText() would bypass.
            later(control, [edit, value] {
                edit->selectAll();
                edit->insert(value);
            });
        } else {
            return fail(invocation, std::string("control ") + controlName + " takes no text");
        }
    } else if (name == "Click" || name == "Check") {
        auto* button = qobject_cast<QAbstractButton*>(control);
        if (!button)
            return fail(invocation, std::string("control ") + controlName + " is no button");
        // Must be a gboolean, which has the size of an int; reading "b" into a C++ bool would
        // write past it. Click leaves it unused.
        gboolean checked = TRUE;
        if (name == "Check")
            g_variant_get_child(parameters, 2, "b", &checked);
        const bool isCheck = name == "Check";
        // Check clicks only if the state differs, so asking for true on a checked button does
        // nothing. The state is read when the action runs, after any requests queued earlier, and
        // a click lets the button's usual signals fire.
        later(control, [button, isCheck, checked] {
            if (!isCheck || button->isChecked() != bool(checked))
                button->click();
        });
    } else if (name == "Choose") {
        const gchar* item = nullptr;
        g_variant_get_child(parameters, 2, "&s", &item);
        const QString value = QString::fromUtf8(item);
        // choose() runs after the reply and cannot report a failure, so the entry is looked for
        // now. Only the part before the first tab is compared: a tree row "Disk\t20 GB" is found
        // as "Disk", the same column that choose() uses.
        bool found = false;
        for (const QString& entry : controlItems(control))
            found = found || entry.section(QLatin1Char('\t'), 0, 0) == value;
        if (!found)
            return fail(invocation, std::string("control ") + controlName + " has no item " + item);
        later(control, [control, value] { choose(control, value); });
    } else if (name == "Keys") {
        const gchar* keys = nullptr;
        g_variant_get_child(parameters, 2, "&s", &keys);
        const QString value = QString::fromUtf8(keys);
        later(control, [control, value] {
            // Focus is set first because some widgets treat keys differently without it; the
            // events themselves go to the control either way.
            control->setFocus();
            sendKeys(control, value);
        });
    } else {
        return fail(invocation, "unknown request " + name);
    }
    // Reached by the control requests once their action is queued, and answers with no value.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Only method calls are handled; the interface declares no properties, so the getter and setter
// stay null.
const GDBusInterfaceVTable vtable{onMethod, nullptr, nullptr, {}};

} // namespace

TestDriver::TestDriver() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the driver stays idle, and the destructor has nothing to undo.
    if (!bus_)
        return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // Takes the only interface in the XML. The registration keeps its own reference to it, so the
    // node can be released right after.
    registration_ = g_dbus_connection_register_object(bus_, objectPath, node->interfaces[0], &vtable, nullptr,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The process id lets several programs be driven on one bus: process 4711 takes the name
    // ending in "p4711". The letter is needed because a part of a bus name may not begin with a
    // digit. The name is requested after the object is registered, so a client that sees the name
    // finds the object there.
    const std::string name = "org.tessaly.UiTestDriver.p" + std::to_string(getpid());
    name_ = g_bus_own_name_on_connection(bus_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                         nullptr, nullptr);
}

// Undoes the constructor in reverse: the name goes before the object, and the connection reference
// last, since both calls before it may still need the connection.
TestDriver::~TestDriver() {
    if (!bus_)
        return;
    if (name_)
        g_bus_unown_name(name_);
    if (registration_)
        g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
}

} // namespace tessaly::ui
