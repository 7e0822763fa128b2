// The property sheet: the pages under tabs, OK, Cancel, Apply and Help, an optional menu bar. Apply is
// enabled while a page counts as changed; it applies every page (PSM_APPLY).
#pragma once

#include "ui/sheet_base.h"

class QTabBar;

namespace tessaly::ui {

class PropertySheet : public SheetBase {
public:
    explicit PropertySheet(const QString& caption, QWidget* parent = nullptr);

    QTabBar* tabs() const { return tabs_; }
    bool isApplyEnabled() const;

protected:
    // Apply: applies every page.
    virtual void OnApplyNow();
    bool OnCommand(int id) override;

    void pageActivated(int index) override;
    void pageAdded(int index) override;
    void pageRemoved(int index) override;
    void changedPagesChanged() override;

private:
    QTabBar* tabs_;
};

} // namespace tessaly::ui
