// A dialog built from a dialog template, with the handlers of the Parts' dialog classes. Each showing builds
// the controls afresh from the template and calls OnInitDialog before the dialog appears (the dialog object
// may be shown many times, its window lives for one showing); OnOK and OnCancel answer buttons 1 and 2 (and
// Enter, Escape and the window's close), OnCommand its other buttons, and EndDialog ends it with the result
// DoModal answers.
#pragma once

#include <optional>

#include <QDialog>

#include "ui/box_flags.h"
#include "ui/dialog_template.h"

namespace tessaly::ui {

// DoModal's answer for a dialog that cannot be created (no template, no display).
inline constexpr int dialogNotCreated = -1;

class TemplateDialog : public QDialog {
public:
    TemplateDialog(const os::ModuleResources& resources, const os::ResourceId& templateId,
                   QWidget* parent = nullptr);

    // Whether the template was found.
    bool hasTemplate() const { return template_.has_value(); }
    // Shows the dialog modally and answers what EndDialog was given; dialogNotCreated, with a log line, when
    // there is no template or no display.
    int DoModal();
    // Shows the dialog modeless, or keeps it hidden; false, with a log line, when it cannot be created.
    bool Create(bool visible = true);
    void EndDialog(int result);

    QWidget* GetDlgItem(int id) const { return findControl(this, id); }
    template <class T>
    T* control(int id) const {
        return findControl<T>(this, id);
    }
    const os::ModuleResources& resources() const { return *resources_; }
    // The template's size in pixels (empty without a template).
    QSize templateSize() const { return template_ ? template_->pixelSize() : QSize(); }
    const os::ResourceId& templateId() const { return templateId_; }

    void accept() override;
    void reject() override;

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A button, check box or radio button other than 1 and 2 was clicked; false when not handled.
    virtual bool OnCommand(int id);

private:
    // Builds the window for one showing; false, with a log line, when it cannot be created.
    bool createWindow(const char* how);

    const os::ModuleResources* resources_;
    os::ResourceId templateId_;
    std::optional<DialogTemplate> template_;
    QWidget* controls_ = nullptr;
};

} // namespace tessaly::ui
