/*
 * One page of a property sheet, built from a dialog template. The template is loaded with the
 * page, but its widgets exist only between createWindow and destroyWindow; button clicks arrive in
 * OnCommand by control id.
 */
#include "ui/property_page.h"

#include <QAbstractButton>

#include "ui/log.h"
#include "ui/sheet_base.h"

namespace tessaly::ui {

PropertyPage::PropertyPage(const os::ModuleResources& resources, const os::ResourceId& templateId,
                           QString caption)
    : resources_(&resources), templateId_(templateId), template_(DialogTemplate::load(resources, templateId)),
      caption_(std::move(caption)) {
    // A caption passed in wins over the template's own.
    if (caption_.isEmpty() && template_)
        caption_ = QString::fromStdString(template_->resource().caption);
}

PropertyPage::~PropertyPage() {
    // The sheet drops its reference first, so it is not left with a pointer to a destroyed page.
    if (sheet_)
        sheet_->forgetPage(this);
    destroyWindow();
}

void PropertyPage::SetModified(bool changed) {
    if (sheet_)
        sheet_->pageChanged(*this, changed);
}

bool PropertyPage::createWindow(QWidget* parent) {
    if (!template_)
        return false;
    window_ = new QWidget(parent);
    template_->build(*window_);
    for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
        const int id = controlId(button);
        // Buttons without a control id send no command. With window_ as context, the connections
        // end with the window.
        if (id != -1)
            QObject::connect(button, &QAbstractButton::clicked, window_, [this, id] { OnCommand(id); });
    }
    return true;
}

void PropertyPage::destroyWindow() {
    delete window_;
    window_ = nullptr;
}

} // namespace tessaly::ui
