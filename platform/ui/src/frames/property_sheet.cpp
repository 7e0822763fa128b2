/*
 * Adds a tab bar and the OK, Cancel, Apply and Help buttons to the page handling of SheetBase. A
 * click on a tab asks the base to activate that page, and the base reports back through the page
 * hooks, which select, insert or remove tabs to match. Those hooks block the bar's signals so that
 * the two directions don't feed each other.
 */
#include "ui/property_sheet.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

namespace tessaly::ui {

PropertySheet::PropertySheet(const QString& caption, QWidget* parent) : SheetBase(caption, parent) {
    tabs_ = new QTabBar(this);
    markControl(tabs_, ID_SHEET_TABS, os::ControlKind::ListBox);
    tabs_->setDrawBase(true);
    frameLayout()->insertWidget(0, tabs_);
    addButton(IDOK, tr("OK"))->setDefault(true);
    addButton(IDCANCEL, tr("Cancel"));
    addButton(ID_APPLY_NOW, tr("&Apply"))->setEnabled(false);
    addButton(IDHELP, tr("Help"));
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0 || index == GetActiveIndex())
            return;
        // If the old or the new page refuses the switch, the tab goes back to the page still
        // shown.
        if (!SetActivePage(index)) {
            const QSignalBlocker block(tabs_);
            tabs_->setCurrentIndex(GetActiveIndex());
        }
    });
}

bool PropertySheet::isApplyEnabled() const {
    return button(ID_APPLY_NOW)->isEnabled();
}

void PropertySheet::OnApplyNow() {
    Apply();
}

bool PropertySheet::OnCommand(int id) {
    if (id != ID_APPLY_NOW)
        return false;
    OnApplyNow();
    return true;
}

void PropertySheet::pageActivated(int index) {
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(index);
}

void PropertySheet::pageAdded(int index) {
    const QSignalBlocker block(tabs_);
    tabs_->insertTab(index, GetPage(index)->caption());
}

// RemovePage calls this before it corrects its active index, so a signal sent now would be
// compared with a stale one.
void PropertySheet::pageRemoved(int index) {
    const QSignalBlocker block(tabs_);
    tabs_->removeTab(index);
}

void PropertySheet::changedPagesChanged() {
    button(ID_APPLY_NOW)->setEnabled(anyPageChanged());
}

} // namespace tessaly::ui
