// What property sheets and wizards share: the pages, their activation, the changed pages, applying, the
// buttons named by their command ids, and running the sheet modally or modeless.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <vector>

#include <QDialog>

#include "ui/box_flags.h"
#include "ui/property_page.h"

class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;
class QMenuBar;

// Command ids of the sheets' buttons.
inline constexpr int IDHELP = 9;
inline constexpr int ID_APPLY_NOW = 12321;
inline constexpr int ID_WIZBACK = 12323;
inline constexpr int ID_WIZNEXT = 12324;
inline constexpr int ID_WIZFINISH = 12325;
// The id of the sheet's tab control.
inline constexpr int ID_SHEET_TABS = 12320;

namespace tessaly::os {
struct MenuResource;
}

namespace tessaly::ui {

class SheetBase : public QDialog {
public:
    ~SheetBase() override;

    // Pages are the caller's; they are shown in the order added.
    void AddPage(PropertyPage* page);
    // Removes the page at index and destroys its window; a removed active page gives way to the page now at
    // its index (or the last one).
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetPageIndex(const PropertyPage* page) const;
    PropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return active_; }
    // Activates the page at index: the active page's OnKillActive and the new page's OnSetActive may refuse.
    bool SetActivePage(int index);

    // Runs the sheet modally: IDOK, IDCANCEL or ID_WIZFINISH; dialogNotCreated, with a log line, when there
    // is no display or no page can be shown.
    int DoModal();
    // Creates the sheet modeless, shown or hidden; false, with a log line, when it cannot be created.
    bool Create(bool visible = true);
    void EndDialog(int result);

    // PSM_APPLY: the active page's OnKillActive, then OnApply of every page that has a window; false as soon
    // as one refuses. When all applied, no page counts as changed any more.
    bool Apply();
    // PSN_APPLY to one page: its OnApply.
    bool ApplyPage(PropertyPage& page);

    // The program's hook for PSM_CHANGED and PSM_UNCHANGED: false swallows the notification.
    void setChangeHook(std::function<bool(PropertyPage& page, bool changed)> hook);
    bool isPageChanged(const PropertyPage& page) const;
    bool anyPageChanged() const { return !changed_.empty(); }

    // A menu bar from a menu template; its commands go to OnCommand.
    void setMenu(const os::MenuResource& menu);
    QMenuBar* menu() const { return menuBar_; }

    // A button of the sheet by its command id (IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP, ID_WIZ...); null when
    // the sheet has none.
    QPushButton* button(int id) const;

    void accept() override;
    void reject() override;

protected:
    explicit SheetBase(const QString& caption, QWidget* parent);

    QVBoxLayout* frameLayout() const { return layout_; }
    QHBoxLayout* buttonRow() const { return buttons_; }
    QPushButton* addButton(int id, const QString& text);
    // The page at index became the active one.
    virtual void pageActivated(int index) { (void)index; }
    virtual void pageAdded(int index) { (void)index; }
    virtual void pageRemoved(int index) { (void)index; }
    // The changed pages changed (Apply's state follows them).
    virtual void changedPagesChanged() {}

    // The buttons: OnOK applies and ends with IDOK, OnCancel asks the active page's OnQueryCancel, tells
    // every page OnCancel and ends with IDCANCEL, OnHelp asks the active page.
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnHelp();
    // A sheet button other than those, or a menu command; false when not handled.
    virtual bool OnCommand(int id);

private:
    friend class PropertyPage;
    void pageChanged(PropertyPage& page, bool changed);
    void forgetPage(PropertyPage* page);
    bool prepare(const char* how);
    void destroyPageWindows();
    bool activate(int index, bool allowKill);

    std::vector<PropertyPage*> pages_;
    int active_ = -1;
    std::set<const PropertyPage*> changed_;
    std::function<bool(PropertyPage&, bool)> changeHook_;
    std::map<int, QPushButton*> buttonsById_;
    QVBoxLayout* layout_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
};

} // namespace tessaly::ui
