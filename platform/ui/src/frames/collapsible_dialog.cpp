/*
 * A dialog that folds to the part above a separator control and back by changing its fixed height.
 */
#include "ui/collapsible_dialog.h"

namespace tessaly::ui {

CollapsibleDialog::CollapsibleDialog(const os::ModuleResources& resources, const os::ResourceId& templateId,
                                     int separatorId, QWidget* parent)
    : TemplateDialog(resources, templateId, parent), separatorId_(separatorId) {}

bool CollapsibleDialog::OnInitDialog() {
    collapsed_ = false;
    return true;
}

int CollapsibleDialog::fullHeight() const {
    // Taken from the template, as the current height may be the collapsed one.
    return templateSize().height();
}

int CollapsibleDialog::collapsedHeight() const {
    const QWidget* separator = GetDlgItem(separatorId_);
    // Cuts off the separator and all below it; without a separator, collapsing keeps the full
    // height.
    return separator ? separator->geometry().top() : fullHeight();
}

void CollapsibleDialog::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    setFixedHeight(collapsed ? collapsedHeight() : fullHeight());
}

} // namespace tessaly::ui
