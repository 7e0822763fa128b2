/*
 * Turns SheetBase into a step by step wizard with Back, Next and Finish. A click reaches
 * OnCommand, the active page answers where to go, target turns the answer into a page index and
 * SetActivePage goes there, with the pages' usual right to refuse. Finish ends the dialog without
 * calling Apply.
 */
#include "ui/wizard_sheet.h"

#include <QPushButton>

namespace tessaly::ui {

WizardSheet::WizardSheet(const QString& caption, QWidget* parent) : SheetBase(caption, parent) {
    addButton(ID_WIZBACK, tr("< &Back"));
    addButton(ID_WIZNEXT, tr("&Next >"))->setDefault(true);
    addButton(ID_WIZFINISH, tr("Finish"))->hide();
    addButton(IDCANCEL, tr("Cancel"));
    addButton(IDHELP, tr("Help"));
    // Must come after the buttons are added, as it uses them without a null check.
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
}

// Finish takes the place of Next: PSWIZB_BACK | PSWIZB_FINISH hides Next and enables Finish, while
// PSWIZB_DISABLEDFINISH alone shows Finish greyed.
void WizardSheet::SetWizardButtons(DWORD flags) {
    button(ID_WIZBACK)->setEnabled(flags & PSWIZB_BACK);
    const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
    QPushButton* next = button(ID_WIZNEXT);
    QPushButton* done = button(ID_WIZFINISH);
    next->setVisible(!finish);
    next->setEnabled(flags & PSWIZB_NEXT);
    done->setVisible(finish);
    done->setEnabled(flags & PSWIZB_FINISH);
    (finish ? done : next)->setDefault(true);
}

void WizardSheet::EnableButton(int id, bool enable) {
    if (QPushButton* found = button(id))
        found->setEnabled(enable);
}

// An answer other than the two special values is a page's template id. -1 means stay, because
// SetActivePage rejects it; the same holds for a step off either end, such as page 0 with step -1.
int WizardSheet::target(int answer, int step) const {
    if (answer == wizardStay)
        return -1;
    if (answer == wizardDefaultPage)
        return GetActiveIndex() + step;
    for (int i = 0; i < GetPageCount(); ++i)
        if (GetPage(i)->templateId() == os::ResourceId(static_cast<WORD>(answer)))
            return i;
    return -1;
}

void WizardSheet::OnWizardBack() {
    if (PropertyPage* page = GetActivePage())
        SetActivePage(target(page->OnWizardBack(), -1));
}

void WizardSheet::OnWizardNext() {
    if (PropertyPage* page = GetActivePage())
        SetActivePage(target(page->OnWizardNext(), +1));
}

void WizardSheet::OnWizardFinish() {
    PropertyPage* page = GetActivePage();
    if (page && !page->OnWizardFinish())
        return;
    EndDialog(ID_WIZFINISH);
}

bool WizardSheet::OnCommand(int id) {
    switch (id) {
    case ID_WIZBACK:
        OnWizardBack();
        return true;
    case ID_WIZNEXT:
        OnWizardNext();
        return true;
    case ID_WIZFINISH:
        OnWizardFinish();
        return true;
    default:
        return false;
    }
}

} // namespace tessaly::ui
