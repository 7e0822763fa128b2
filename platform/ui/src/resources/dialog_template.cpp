/*
 * Builds Qt widgets from a dialog template resource and lets other code find them by id. load
 * reads the template, and build makes one widget per control, in template order, under a single
 * container. That order matters: it decides the tab order, which radio buttons belong together and
 * which control a label's mnemonic reaches. markControl tags each widget with its kind and names
 * it by its id; findControl, controlKind and controlId read those marks.
 */
#include "ui/dialog_template.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "os/resource_error.h"
#include "ui/controls/filtered_edit.h"
#include "ui/controls/ip_address_edit.h"
#include "ui/controls/progress_bar.h"
#include "ui/controls/report_list.h"
#include "ui/controls/state_tree.h"
#include "ui/controls/trackbar.h"
#include "ui/images.h"
#include "ui/log.h"

namespace tessaly::ui {
namespace {

using os::ControlKind;
using os::DialogControl;

constexpr const char* kindProperty = "tessalyControlKind";

// window becomes the parent and owner. A kind that no case handles ends at the plain QWidget
// below, so build always gets a widget.
QWidget* makeControl(const DialogControl& control, const os::ModuleResources& resources, QWidget& window) {
    const QString text = QString::fromStdString(control.text);
    switch (control.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(text, &window);
        label->setWordWrap(true);
        label->setAlignment((control.has(os::CS_RIGHT) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        // Template text may contain characters that Qt would otherwise take for rich text.
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(text, &window);
    case ControlKind::Button: {
        auto* button = new QPushButton(text, &window);
        // Keeps Enter for the CS_DEFAULT button, even when another button has the focus.
        button->setAutoDefault(false);
        button->setDefault(control.has(os::CS_DEFAULT));
        return button;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(text, &window);
    case ControlKind::Radio: {
        auto* radio = new QRadioButton(text, &window);
        // Qt treats auto-exclusive radio buttons under one parent as a single group; build forms
        // the groups itself with QButtonGroup.
        radio->setAutoExclusive(false);
        return radio;
    }
    case ControlKind::Edit: {
        auto* edit = new FilteredEdit(&window);
        edit->setText(text);
        edit->setDigitsOnly(control.has(os::CS_NUMBER));
        edit->setMasked(control.has(os::CS_PASSWORD));
        edit->setReadOnly(control.has(os::CS_READONLY));
        if (control.has(os::CS_RIGHT))
            edit->setAlignment(Qt::AlignRight);
        // A limit of 0 leaves the edit's own maximum.
        if (control.limit)
            edit->setMaxLength(static_cast<int>(control.limit));
        return edit;
    }
    case ControlKind::ComboBox:
        return new QComboBox(&window);
    case ControlKind::ListBox:
        return new QListWidget(&window);
    case ControlKind::ListView:
        return new ReportList(&window);
    case ControlKind::TreeView:
        return new StateTree(&window);
    case ControlKind::Progress:
        return new ProgressBar(&window);
    case ControlKind::Trackbar:
        return new Trackbar(&window);
    case ControlKind::IpAddress:
        return new IpAddressEdit(&window);
    case ControlKind::Icon:
    case ControlKind::Bitmap: {
        auto* image = new QLabel(&window);
        // For images the control's text is the decimal resource id; text that isn't a number gives
        // 0.
        const UINT id = text.toUInt();
        image->setPixmap(control.kind == ControlKind::Icon ? loadIcon(resources, id).pixmap(32, 32)
                                                           : loadBitmap(resources, id));
        return image;
    }
    case ControlKind::Separator: {
        auto* line = new QFrame(&window);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    }
    return new QWidget(&window);
}

// build gives the kinds listed here no focus and no place in the tab order, and a label's mnemonic
// can't land on them either.
bool takesFocus(ControlKind kind) {
    switch (kind) {
    case ControlKind::Label:
    case ControlKind::GroupBox:
    case ControlKind::Progress:
    case ControlKind::Icon:
    case ControlKind::Bitmap:
    case ControlKind::Separator:
        return false;
    default:
        return true;
    }
}

} // namespace

// A missing template and one that raises ResourceError both give nullopt; the log tells them
// apart.
std::optional<DialogTemplate> DialogTemplate::load(const os::ModuleResources& resources,
                                                   const os::ResourceId& id) {
    try {
        if (auto dialog = os::findDialog(resources, id))
            return DialogTemplate(resources, std::move(*dialog));
        logLine("dialog template " + id.text() + " not found in " + resources.resourceModulePath() +
                ": no window");
    } catch (const os::ResourceError& e) {
        logLine("dialog template " + id.text() + " of " + resources.resourceModulePath() + ": " + e.what() +
                ": no window");
    }
    return std::nullopt;
}

DialogTemplate::DialogTemplate(const os::ModuleResources& resources, os::DialogResource dialog)
    : resources_(&resources), dialog_(std::move(dialog)) {}

// Only the point size comes from the template; the family is the application's.
QFont DialogTemplate::font() const {
    QFont font = QApplication::font();
    font.setPointSize(static_cast<int>(dialog_.fontPoints));
    return font;
}

QRect DialogTemplate::toPixels(int x, int y, int width, int height) const {
    // The base units of the font: the average width of the Latin letters and the height of a line.
    const QFontMetrics metrics(font());
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Dividing the width of the 52 letters by 26 gives twice the average, and the + 1 makes the
    // halving round: 390 gives 15, then 16 / 2 = 8 for an average of 7.5.
    const int baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    const int baseY = metrics.height();
    // A unit is a quarter of baseX across and an eighth of baseY down. Multiplying first keeps the
    // precision: with baseX 7, 3 units are 21 / 4 = 5 pixels, where 7 / 4 first would give 3.
    return QRect(x * baseX / 4, y * baseY / 8, width * baseX / 4, height * baseY / 8);
}

QSize DialogTemplate::pixelSize() const {
    return toPixels(0, 0, static_cast<int>(dialog_.width), static_cast<int>(dialog_.height)).size();
}

// The result belongs to window. Deleting it drops all controls and radio groups at once, as
// TemplateDialog does before it builds again.
QWidget* DialogTemplate::build(QWidget& window) const {
    window.setFont(font());
    window.setWindowTitle(QString::fromStdString(dialog_.caption));
    window.setFixedSize(pixelSize());
    auto* controls = new QWidget(&window);
    controls->setObjectName(QStringLiteral("templateControls"));
    controls->setGeometry(QRect(QPoint(0, 0), pixelSize()));
    QButtonGroup* radios = nullptr;
    QWidget* lastFocusable = nullptr;
    QLabel* pendingBuddy = nullptr;
    std::vector<QWidget*> groups;
    for (const auto& control : dialog_.controls) {
        QWidget* widget = makeControl(control, *resources_, *controls);
        markControl(widget, control.id, control.kind);
        QRect place = toPixels(control.x, control.y, control.width, control.height);
        // A drop-down list's height is that of its open list; the control itself is one line high.
        if (control.kind == ControlKind::ComboBox)
            place.setHeight(std::min(place.height(), widget->sizeHint().height()));
        // A right-to-left window is laid out mirrored.
        widget->setGeometry(QStyle::visualRect(window.layoutDirection(), controls->rect(), place));
        widget->setEnabled(!control.has(os::CS_DISABLED));
        // An explicit hide lasts, so the show() of the container at the end doesn't bring the
        // control up.
        if (control.has(os::CS_HIDDEN))
            widget->setHidden(true);
        if (control.kind == ControlKind::GroupBox)
            groups.push_back(widget);

        // Radio buttons in a row form a group, and a "group" style starts a new one.
        if (control.kind == ControlKind::Radio) {
            if (!radios || control.has(os::CS_GROUP)) {
                radios = new QButtonGroup(controls);
                radios->setExclusive(true);
            }
            radios->addButton(static_cast<QRadioButton*>(widget));
        } else {
            // Any other control ends the run: radio, radio, label, radio makes two groups.
            radios = nullptr;
        }

        if (takesFocus(control.kind)) {
            // A control without CS_TABSTOP can still be clicked into, but Tab passes it by.
            widget->setFocusPolicy(control.has(os::CS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            if (lastFocusable)
                QWidget::setTabOrder(lastFocusable, widget);
            lastFocusable = widget;
            // A label's mnemonic goes to the control that follows it.
            if (pendingBuddy)
                pendingBuddy->setBuddy(widget);
            // Used up, so a later control doesn't take the mnemonic over.
            pendingBuddy = nullptr;
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
            auto* label = dynamic_cast<QLabel*>(widget);
            // Set anew by each control that takes no focus, so only a label directly before the
            // control counts: a separator in between drops it. The kind is checked because images
            // are QLabels too.
            pendingBuddy =
                label && control.kind == ControlKind::Label && control.text.find('&') != std::string::npos
                    ? label
                    : nullptr;
        }
    }
    // Group boxes frame the controls drawn over them.
    for (QWidget* group : groups)
        group->lower();
    controls->show();
    return controls;
}

// Searches the whole tree below window for the decimal id as object name. A null window or an
// unknown id gives null; controls with id -1 get no such name.
QWidget* findControl(const QWidget* window, int id) {
    if (!window)
        return nullptr;
    return window->findChild<QWidget*>(QString::number(id));
}

// An id of -1 means none: the kind is still recorded, but the widget isn't given a number as its
// name.
void markControl(QWidget* widget, int id, os::ControlKind kind) {
    widget->setProperty(kindProperty, static_cast<int>(kind));
    if (id != -1)
        widget->setObjectName(QString::number(id));
}

// nullopt means a null pointer or a widget that markControl hasn't tagged.
std::optional<os::ControlKind> controlKind(const QWidget* control) {
    const QVariant kind = control ? control->property(kindProperty) : QVariant();
    if (!kind.isValid())
        return std::nullopt;
    return static_cast<os::ControlKind>(kind.toInt());
}

int controlId(const QWidget* control) {
    // Without this check, a widget that happens to have a numeric name would be taken for a
    // control.
    if (!control || !control->property(kindProperty).isValid())
        return -1;
    bool number = false;
    const int id = control->objectName().toInt(&number);
    return number ? id : -1;
}

const char* controlKindName(os::ControlKind kind) {
    switch (kind) {
    case ControlKind::Label:
        return "label";
    case ControlKind::GroupBox:
        return "groupbox";
    case ControlKind::Button:
        return "button";
    case ControlKind::CheckBox:
        return "checkbox";
    case ControlKind::Radio:
        return "radio";
    case ControlKind::Edit:
        return "edit";
    case ControlKind::ComboBox:
        return "combobox";
    case ControlKind::ListBox:
        return "listbox";
    case ControlKind::ListView:
        return "listview";
    case ControlKind::TreeView:
        return "treeview";
    case ControlKind::Progress:
        return "progress";
    case ControlKind::Trackbar:
        return "trackbar";
    case ControlKind::IpAddress:
        return "ipaddress";
    case ControlKind::Icon:
        return "icon";
    case ControlKind::Bitmap:
        return "bitmap";
    case ControlKind::Separator:
        return "separator";
    }
    // Reached for a value that matches none of the cases.
    return "control";
}

} // namespace tessaly::ui
