// The wizard: one page at a time with Back, Next, Finish, Cancel and Help. PSM_SETWIZBUTTONS sets which of
// Back, Next and Finish are offered; single buttons can be enabled and disabled by id as well.
#pragma once

#include "ui/sheet_base.h"

// Flags of PSM_SETWIZBUTTONS.
inline constexpr DWORD PSWIZB_BACK = 0x1;
inline constexpr DWORD PSWIZB_NEXT = 0x2;
inline constexpr DWORD PSWIZB_FINISH = 0x4;
inline constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;

namespace tessaly::ui {

class WizardSheet : public SheetBase {
public:
    explicit WizardSheet(const QString& caption, QWidget* parent = nullptr);

    // PSM_SETWIZBUTTONS: Back enabled with PSWIZB_BACK; with PSWIZB_FINISH (or PSWIZB_DISABLEDFINISH) Finish
    // takes the place of Next, enabled (or not); otherwise Next is shown, enabled with PSWIZB_NEXT.
    void SetWizardButtons(DWORD flags);
    // Enables or disables one button: ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL or IDHELP.
    void EnableButton(int id, bool enable);

protected:
    // Back and Next ask the active page where to go (OnWizardBack, OnWizardNext) and go there; Finish asks
    // OnWizardFinish and ends with ID_WIZFINISH.
    virtual void OnWizardBack();
    virtual void OnWizardNext();
    virtual void OnWizardFinish();
    bool OnCommand(int id) override;

private:
    // The page a wizard handler's answer names, from the active page in direction step; -1 to stay.
    int target(int answer, int step) const;
};

} // namespace tessaly::ui
