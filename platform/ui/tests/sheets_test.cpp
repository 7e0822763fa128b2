// Property sheets and wizards: changed and unchanged pages and Apply, a change the program swallows, a page
// that refuses to be left and one that refuses to apply, the wizard's buttons, and the removal of pages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>

#include "support/log_capture.h"
#include "support/ui_app.h"
#include "ui/collapsible_dialog.h"
#include "ui/controls/filtered_edit.h"
#include "ui/menus.h"
#include "ui/property_sheet.h"
#include "ui/wizard_sheet.h"

namespace tessaly::ui {
namespace {

using testing::application;
using testing::saveScreenshot;
using testing::testResources;

// A page that records what it was told and refuses what the test asks it to.
class Page : public PropertyPage {
public:
    // The id is the page's dialog template, and also the value by which a wizard page can name its
    // successor.
    explicit Page(WORD id) : PropertyPage(testResources(), id) {}

    bool OnInitDialog() override {
        ++initialised;
        return true;
    }
    bool OnSetActive() override {
        ++activated;
        return true;
    }
    // False keeps the page active, whether the move comes from SetActivePage or from the tab bar.
    bool OnKillActive() override { return !refuseToLeave; }
    // Counts refused attempts as well, so applied tells how often the page was asked, not how
    // often it agreed.
    bool OnApply() override {
        ++applied;
        return !refuseToApply;
    }
    bool OnQueryCancel() override { return !refuseToCancel; }
    int OnWizardNext() override { return next; }
    void OnHelp() override { ++helped; }
    int OnWizardBack() override { return back; }

    int initialised = 0, activated = 0, applied = 0, helped = 0;
    bool refuseToLeave = false, refuseToApply = false, refuseToCancel = false;
    // wizardDefaultPage leaves the choice to the wizard, which goes to the neighbouring page.
    // wizardStay blocks the move, and a template id such as 130 jumps to that page.
    int next = wizardDefaultPage, back = wizardDefaultPage;
};

// Three pages in one sheet, not yet created, so a test can set hooks or refusals before any window
// exists.
class Sheets : public testing::WithApplication, public ::testing::Test {
protected:
    Sheets() {
        // The order fixes the indices used throughout: template 110 is page 0, 120 is page 1 and
        // 130 is page 2.
        for (Page* page : {&first, &second, &third})
            sheet.AddPage(page);
    }
    // The sheet is handed plain pointers to these, so they are declared before it and destroyed
    // after it.
    Page first{110}, second{120}, third{130};
    PropertySheet sheet{QStringLiteral("Tessaly")};
};

TEST_F(Sheets, ApplyIsEnabledWhileAPageIsChanged) {
    ASSERT_TRUE(sheet.Create(true));
    EXPECT_EQ(sheet.tabs()->count(), 3);
    EXPECT_EQ(sheet.tabs()->tabText(1), "Second");
    EXPECT_FALSE(sheet.isApplyEnabled());
    first.SetModified(true);
    EXPECT_TRUE(sheet.isApplyEnabled());
    second.SetModified(true);
    first.SetModified(false);
    EXPECT_TRUE(sheet.isApplyEnabled()); // the second page is still changed
    saveScreenshot(sheet, "sheet-changed");
    second.SetModified(false);
    EXPECT_FALSE(sheet.isApplyEnabled());

    // Apply applies every page that has a window, then nothing counts as changed.
    ASSERT_TRUE(sheet.SetActivePage(1));
    second.SetModified(true);
    // First got its window from Create and second from SetActivePage(1), so both are applied.
    // First is included although it is no longer marked as changed.
    sheet.button(ID_APPLY_NOW)->click();
    EXPECT_EQ(first.applied, 1);
    EXPECT_EQ(second.applied, 1);
    EXPECT_EQ(third.applied, 0); // never shown
    EXPECT_FALSE(sheet.isApplyEnabled());
    EXPECT_FALSE(sheet.isPageChanged(second));

    // PSN_APPLY to one page reaches that page alone.
    EXPECT_TRUE(sheet.ApplyPage(first));
    EXPECT_EQ(first.applied, 2);
    EXPECT_EQ(second.applied, 1);
    sheet.EndDialog(IDCANCEL);
}

TEST_F(Sheets, AChangeTheProgramSwallowsDoesNotEnableApply) {
    std::vector<bool> seen;
    // Called for each SetModified with the page and its new state. Returning false swallows the
    // change, so the sheet does not count that page as changed.
    sheet.setChangeHook([&](PropertyPage& page, bool changed) {
        seen.push_back(changed);
        return &page != &second;
    });
    ASSERT_TRUE(sheet.Create(false));
    second.SetModified(true);
    EXPECT_FALSE(sheet.isApplyEnabled());
    EXPECT_FALSE(sheet.isPageChanged(second));
    first.SetModified(true);
    EXPECT_TRUE(sheet.isApplyEnabled());
    // The hook saw both changes, including the swallowed one; its result decides only what the
    // sheet does with them.
    EXPECT_EQ(seen, std::vector<bool>({true, true}));
}

TEST_F(Sheets, PagesAreInitialisedAtTheirFirstActivationOnly) {
    ASSERT_TRUE(sheet.Create(false));
    EXPECT_FALSE(sheet.isVisible()); // modeless and hidden
    EXPECT_NE(first.window(), nullptr);
    EXPECT_EQ(second.window(), nullptr);
    // The way is 0, 1, 0, 1: second is activated twice but initialised once, because its window is
    // kept when the page is left.
    sheet.tabs()->setCurrentIndex(1);
    sheet.tabs()->setCurrentIndex(0);
    sheet.tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(first.initialised, 1);
    EXPECT_EQ(second.initialised, 1);
    EXPECT_EQ(second.activated, 2);
    EXPECT_NE(second.control<QCheckBox>(121), nullptr);
}

TEST_F(Sheets, APageThatRefusesToBeLeftStays) {
    ASSERT_TRUE(sheet.Create(true));
    first.refuseToLeave = true;
    EXPECT_FALSE(sheet.SetActivePage(1));
    // The tab bar moves its own index first, so the sheet has to set it back after the refusal.
    // That is why the active page and the current tab are both checked below.
    sheet.tabs()->setCurrentIndex(2);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.tabs()->currentIndex(), 0);
    // The page being left is asked before the next one gets a window, so a refusal leaves no
    // half-opened page behind.
    EXPECT_EQ(second.window(), nullptr);
    first.refuseToLeave = false;
    sheet.tabs()->setCurrentIndex(2);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    sheet.EndDialog(IDCANCEL);
}

TEST_F(Sheets, APageThatRefusesToApplyKeepsTheSheetOpen) {
    // DoModal blocks until the sheet ends, so the second function does its clicking while the
    // sheet is open. The last click has to succeed for DoModal to return.
    const int result = testing::withModal([&] { return sheet.DoModal(); },
                                          [&](QWidget&) {
                                              first.refuseToApply = true;
                                              first.SetModified(true);
                                              sheet.button(IDOK)->click();
                                              EXPECT_TRUE(sheet.isVisible());
                                              sheet.button(ID_APPLY_NOW)->click();
                                              EXPECT_TRUE(sheet.isApplyEnabled()); // still changed
                                              saveScreenshot(sheet, "sheet-refused-apply");
                                              first.refuseToApply = false;
                                              sheet.button(IDOK)->click();
                                          });
    EXPECT_EQ(result, IDOK);
    // OK refused, Apply refused, then OK accepted: three attempts, each of them counted.
    EXPECT_EQ(first.applied, 3);
    // The sheet's windows lived for that showing.
    EXPECT_EQ(first.window(), nullptr);
}

TEST_F(Sheets, HelpAsksTheActivePage) {
    ASSERT_TRUE(sheet.Create(true));
    ASSERT_TRUE(sheet.SetActivePage(2));
    sheet.button(IDHELP)->click();
    EXPECT_EQ(third.helped, 1);
    EXPECT_EQ(first.helped, 0);
    sheet.EndDialog(IDCANCEL);
}

TEST_F(Sheets, CancelAsksTheActivePage) {
    const int result = testing::withModal([&] { return sheet.DoModal(); },
                                          [&](QWidget&) {
                                              // The first Cancel is refused and the sheet stays
                                              // up; the second is let through and ends DoModal
                                              // with IDCANCEL.
                                              first.refuseToCancel = true;
                                              sheet.button(IDCANCEL)->click();
                                              EXPECT_TRUE(sheet.isVisible());
                                              first.refuseToCancel = false;
                                              sheet.button(IDCANCEL)->click();
                                          });
    EXPECT_EQ(result, IDCANCEL);
}

// A sheet whose menu commands are recorded.
class MenuSheet : public PropertySheet {
public:
    MenuSheet() : PropertySheet(QStringLiteral("Menus")) {}
    std::vector<int> commands;

protected:
    // Records the id and then passes it on, so the sheet's own handling of the command still takes
    // place.
    bool OnCommand(int id) override {
        commands.push_back(id);
        return PropertySheet::OnCommand(id);
    }
};

TEST_F(Sheets, TheMenuBarsCommandsReachTheSheet) {
    MenuSheet menus;
    Page page(110);
    menus.AddPage(&page);
    const auto menu = loadMenu(testResources(), 131);
    ASSERT_TRUE(menu);
    menus.setMenu(*menu);
    ASSERT_TRUE(menus.Create(true));
    ASSERT_NE(menus.menu(), nullptr);
    QAction* exit = findMenuCommand(*menus.menu(), 32772);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), "E&xit");
    // The key is held as the action's shortcut and is not part of its text, which is just "E&xit".
    EXPECT_EQ(exit->shortcut(), QKeySequence(QStringLiteral("Alt+F4")));
    exit->trigger();
    findMenuCommand(*menus.menu(), 32776)->trigger();
    EXPECT_EQ(menus.commands, std::vector<int>({32772, 32776}));
    saveScreenshot(menus, "sheet-menu-bar");
    menus.EndDialog(IDCANCEL);
}

// The base fixture has already put the same pages in sheet. Adding them to the wizard makes it
// their sheet, so these tests show the wizard and leave sheet uncreated.
class Wizards : public Sheets {
protected:
    Wizards() {
        for (Page* page : {&first, &second, &third})
            wizard.AddPage(page);
    }
    WizardSheet wizard{QStringLiteral("Tessaly Setup")};
};

// What the button flags control: Back is tracked only as enabled, while Next and Finish can each
// be hidden as well as disabled.
struct Buttons {
    bool backEnabled, nextShown, nextEnabled, finishShown, finishEnabled;
    friend bool operator==(const Buttons&, const Buttons&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Buttons.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Buttons& b, std::ostream* out) {
    *out << "back " << b.backEnabled << ", next " << b.nextShown << "/" << b.nextEnabled << ", finish "
         << b.finishShown << "/" << b.finishEnabled;
}

TEST_F(Wizards, TheButtonFlagsAsATable) {
    ASSERT_TRUE(wizard.Create(true));
    struct Case {
        DWORD flags;
        Buttons buttons;
    };
    // Each row gives the whole state, not a change to the row before: Back is on after BACK with
    // FINISH and off again after DISABLEDFINISH. Finish takes the place of Next, and BACK alone
    // leaves Next shown but disabled.
    const Case cases[] = {
        {PSWIZB_BACK, {true, true, false, false, false}},
        {PSWIZB_NEXT, {false, true, true, false, false}},
        {PSWIZB_BACK | PSWIZB_NEXT, {true, true, true, false, false}},
        {PSWIZB_FINISH, {false, false, false, true, true}},
        {PSWIZB_BACK | PSWIZB_FINISH, {true, false, false, true, true}},
        {PSWIZB_DISABLEDFINISH, {false, false, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        wizard.SetWizardButtons(c.flags);
        // isVisible is true only while the window around the button is shown too, which is why the
        // wizard was created visible. The order of the values follows the members of Buttons.
        const Buttons shown{wizard.button(ID_WIZBACK)->isEnabled(), wizard.button(ID_WIZNEXT)->isVisible(),
                            wizard.button(ID_WIZNEXT)->isEnabled(), wizard.button(ID_WIZFINISH)->isVisible(),
                            wizard.button(ID_WIZFINISH)->isEnabled()};
        EXPECT_EQ(shown, c.buttons);
    }
    saveScreenshot(wizard, "wizard-finish-disabled");
    // One by one: Back, Next and Cancel.
    wizard.SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    // The table's last row left Back disabled and Next hidden, so the flags were set anew above.
    // Each round enables its button again, so the next one starts with all three on.
    for (const int id : {ID_WIZBACK, ID_WIZNEXT, IDCANCEL}) {
        SCOPED_TRACE(id);
        wizard.EnableButton(id, false);
        EXPECT_FALSE(wizard.button(id)->isEnabled());
        for (const int other : {ID_WIZBACK, ID_WIZNEXT, IDCANCEL}) {
            if (other != id) {
                EXPECT_TRUE(wizard.button(other)->isEnabled());
            }
        }
        wizard.EnableButton(id, true);
        EXPECT_TRUE(wizard.button(id)->isEnabled());
    }
    wizard.EndDialog(IDCANCEL);
}

TEST_F(Wizards, BackAndNextGoWhereThePagesSay) {
    ASSERT_TRUE(wizard.Create(true));
    wizard.button(ID_WIZNEXT)->click();
    EXPECT_EQ(wizard.GetActiveIndex(), 1);
    // Only Next is blocked by this; Back asks OnWizardBack, whose default still leads to page 0.
    second.next = wizardStay;
    wizard.button(ID_WIZNEXT)->click();
    EXPECT_EQ(wizard.GetActiveIndex(), 1);
    wizard.button(ID_WIZBACK)->click();
    EXPECT_EQ(wizard.GetActiveIndex(), 0);
    // The jump goes from index 0 to index 2, passing over second, which would otherwise come next.
    first.next = 130; // a page's template id
    wizard.button(ID_WIZNEXT)->click();
    EXPECT_EQ(wizard.GetActiveIndex(), 2);
    wizard.EndDialog(IDCANCEL);
}

TEST_F(Wizards, RemovingTheEarlierPagesShowsTheLastPage) {
    ASSERT_TRUE(wizard.Create(true));
    wizard.button(ID_WIZNEXT)->click();
    // QPointer turns null when its widget is deleted, so the checks below can tell a destroyed
    // window from one merely hidden. Both windows exist because Next keeps the window of the page
    // it leaves.
    const QPointer<QWidget> firstWindow = first.window();
    const QPointer<QWidget> secondWindow = second.window();
    ASSERT_TRUE(firstWindow && secondWindow);
    // Second was active at index 1 and moves down to 0. It must stay the active page although its
    // index has changed.
    wizard.RemovePage(0);
    EXPECT_TRUE(firstWindow.isNull()); // a removed page's window is destroyed
    EXPECT_EQ(wizard.GetActivePage(), &second);
    // Index 0 now means second. With it gone third becomes active, and since it was never shown
    // before, its window has to be created here.
    wizard.RemovePage(0); // the active page
    EXPECT_TRUE(secondWindow.isNull());
    EXPECT_EQ(wizard.GetPageCount(), 1);
    EXPECT_EQ(wizard.GetActivePage(), &third);
    ASSERT_NE(third.window(), nullptr);
    EXPECT_TRUE(third.window()->isVisible());
    EXPECT_EQ(third.sheet(), &wizard);
    // Removal detaches the page from its wizard but does not delete it; the fixture still owns the
    // object.
    EXPECT_EQ(first.sheet(), nullptr);
    wizard.SetWizardButtons(PSWIZB_FINISH);
    saveScreenshot(wizard, "wizard-last-page");
    wizard.EndDialog(IDCANCEL);
}

TEST_F(Wizards, FinishEndsTheWizard) {
    const int result = testing::withModal([&] { return wizard.DoModal(); },
                                          [&](QWidget&) {
                                              wizard.SetWizardButtons(PSWIZB_FINISH);
                                              wizard.button(ID_WIZFINISH)->click();
                                          });
    // The result is the Finish button's own id, not IDOK, so a caller has to compare with
    // ID_WIZFINISH.
    EXPECT_EQ(result, ID_WIZFINISH);
}

TEST(CollapsibleDialogs, CollapsedTheDialogEndsAtTheSeparatorsTop) {
    // This test uses no fixture, so it asks for the application itself; Qt needs one before any
    // widget is made.
    application();
    CollapsibleDialog dialog(testResources(), 140, 711);
    ASSERT_TRUE(dialog.Create(true));
    // Measured from the top of the dialog's client area, so it is also the height that leaves just
    // the rows above the separator: a top of 90 would give a height of 90.
    const int separatorTop = dialog.GetDlgItem(711)->geometry().top();
    EXPECT_EQ(dialog.height(), dialog.fullHeight());
    dialog.setCollapsed(true);
    EXPECT_TRUE(dialog.isCollapsed());
    EXPECT_EQ(dialog.height(), separatorTop);
    saveScreenshot(dialog, "collapsible-collapsed");
    dialog.setCollapsed(false);
    // Compared with the template's size and not with an earlier reading, so a dialog that grew
    // back to a wrong height would be noticed.
    EXPECT_EQ(dialog.height(), dialog.templateSize().height());
    saveScreenshot(dialog, "collapsible-expanded");
    dialog.EndDialog(IDCANCEL);
}

} // namespace
} // namespace tessaly::ui
