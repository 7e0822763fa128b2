/*
 * Shows one dialog built from a template resource. The constructor loads the template once;
 * DoModal and Create build fresh controls from it, wire the buttons and call OnInitDialog before
 * the dialog is shown. Clicks on OK and Cancel go to OnOK and OnCancel, other ids to OnCommand.
 */
#include "ui/template_dialog.h"

#include <QAbstractButton>

#include "ui/application.h"
#include "ui/log.h"

namespace tessaly::ui {

// Keeps a pointer to resources, which must outlive the dialog. A template that fails to load
// leaves template_ empty, and DoModal then returns dialogNotCreated.
TemplateDialog::TemplateDialog(const os::ModuleResources& resources, const os::ResourceId& templateId,
                               QWidget* parent)
    : QDialog(parent), resources_(&resources), templateId_(templateId),
      template_(DialogTemplate::load(resources, templateId)) {
    if (template_)
        setWindowTitle(QString::fromStdString(template_->resource().caption));
}

bool TemplateDialog::createWindow(const char* how) {
    if (!template_)
        return false;
    if (!displayAvailable()) {
        logLine("dialog " + templateId_.text() + " (\"" + template_->resource().caption + "\") not " + how +
                ": no display");
        return false;
    }
    // A dialog shown again starts from new controls; the old ones take their click connections
    // with them.
    delete controls_;
    controls_ = template_->build(*this);
    // Check boxes and radio buttons are QAbstractButtons too, so their clicks also reach
    // OnCommand.
    for (QAbstractButton* button : controls_->findChildren<QAbstractButton*>()) {
        const int id = controlId(button);
        if (id == -1)
            continue;
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (id == IDOK)
                OnOK();
            else if (id == IDCANCEL)
                OnCancel();
            else
                OnCommand(id);
        });
    }
    OnInitDialog();
    return true;
}

int TemplateDialog::DoModal() {
    if (!createWindow("shown"))
        return dialogNotCreated;
    return exec();
}

bool TemplateDialog::Create(bool visible) {
    if (!createWindow("created"))
        return false;
    setModal(false);
    if (visible)
        show();
    return true;
}

void TemplateDialog::EndDialog(int result) {
    done(result);
}

void TemplateDialog::accept() {
    OnOK();
}

void TemplateDialog::reject() {
    OnCancel();
}

bool TemplateDialog::OnCommand(int) {
    return false;
}

} // namespace tessaly::ui
