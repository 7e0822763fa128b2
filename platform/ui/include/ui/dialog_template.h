// Windows from dialog templates (resources of type DIALOG, os/dialog_resource.h): the controls of a template
// built into a window, each named by its control id, at the template's places in dialog units of the
// template's font.
#pragma once

#include <memory>
#include <optional>

#include <QFont>
#include <QRect>
#include <QSize>

#include "os/dialog_resource.h"
#include "os/language_module.h"

namespace tessaly::ui {

class DialogTemplate {
public:
    // The template of that id from the resources (a language module's in place of the module's); nullopt,
    // with a log line, when there is none or it is damaged.
    static std::optional<DialogTemplate> load(const os::ModuleResources& resources, const os::ResourceId& id);

    DialogTemplate(const os::ModuleResources& resources, os::DialogResource dialog);

    const os::DialogResource& resource() const { return dialog_; }
    // The template's font: the application's family at the template's size.
    QFont font() const;
    // Dialog units to pixels in the template's font.
    QRect toPixels(int x, int y, int width, int height) const;
    QSize pixelSize() const;

    // Builds the controls into a new child of `window` that covers it and answers that child (deleting it
    // deletes the controls); sets the window's font, size and title (the caption).
    QWidget* build(QWidget& window) const;

private:
    const os::ModuleResources* resources_;
    os::DialogResource dialog_;
};

// The control of that id in the window (or below it); null when there is none (or it is of another kind).
QWidget* findControl(const QWidget* window, int id);
template <class T>
T* findControl(const QWidget* window, int id) {
    return dynamic_cast<T*>(findControl(window, id));
}
// Names a widget as the control of that id and kind (-1: no id), as the windows of templates and the frames'
// buttons are named.
void markControl(QWidget* widget, int id, os::ControlKind kind);
std::optional<os::ControlKind> controlKind(const QWidget* control);
// The id a window's control is named by; -1 when the widget is no control or has no id.
int controlId(const QWidget* control);
// The kind a control was built as, for lists of controls ("button", "edit", ...).
const char* controlKindName(os::ControlKind kind);

} // namespace tessaly::ui
