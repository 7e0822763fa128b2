// Windows built from dialog templates: every kind of control with its styles, a language module's template in
// place of the module's, a missing template giving no window, and a dialog built afresh for each showing.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "os/resource_module.h"
#include "support/log_capture.h"
#include "support/ui_app.h"
#include "ui/controls/filtered_edit.h"
#include "ui/controls/ip_address_edit.h"
#include "ui/controls/progress_bar.h"
#include "ui/controls/report_list.h"
#include "ui/controls/state_tree.h"
#include "ui/controls/trackbar.h"
#include "ui/template_dialog.h"

namespace tessaly::ui {
namespace {

using testing::application;
using testing::saveScreenshot;
using testing::testResources;

class Templates : public testing::WithApplication, public ::testing::Test {};

TEST_F(Templates, EveryKindOfControlIsBuiltWithItsStyles) {
    TemplateDialog dialog(testResources(), 100);
    ASSERT_TRUE(dialog.hasTemplate());
    ASSERT_TRUE(dialog.Create(true));
    EXPECT_EQ(dialog.windowTitle(), "Every Control");

    // The match is worked out while the table is built, because each row asks control() for
    // another C++ type and a loop could not vary that.
    struct Kind {
        int id;
        const char* kind;
        bool matches;
    };
    const Kind kinds[] = {
        {10, "groupbox", dialog.control<QGroupBox>(10) != nullptr},
        {11, "label", dialog.control<QLabel>(11) != nullptr},
        {12, "edit", dialog.control<FilteredEdit>(12) != nullptr},
        {1, "button", dialog.control<QPushButton>(1) != nullptr},
        {18, "checkbox", dialog.control<QCheckBox>(18) != nullptr},
        {19, "radio", dialog.control<QRadioButton>(19) != nullptr},
        {22, "combobox", dialog.control<QComboBox>(22) != nullptr},
        {23, "listbox", dialog.control<QListWidget>(23) != nullptr},
        {24, "listview", dialog.control<ReportList>(24) != nullptr},
        {25, "treeview", dialog.control<StateTree>(25) != nullptr},
        {26, "progress", dialog.control<ProgressBar>(26) != nullptr},
        {27, "trackbar", dialog.control<Trackbar>(27) != nullptr},
        {28, "ipaddress", dialog.control<IpAddressEdit>(28) != nullptr},
        {29, "icon", dialog.control<QLabel>(29) != nullptr},
        {30, "bitmap", dialog.control<QLabel>(30) != nullptr},
        {31, "separator", dialog.control<QFrame>(31) != nullptr},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        EXPECT_TRUE(k.matches);
        // The class alone does not settle the kind: 11, 29 and 30 are all QLabel, and a QLabel is
        // a QFrame too. The kind name tells label, icon, bitmap and separator apart.
        EXPECT_STREQ(controlKindName(*controlKind(dialog.GetDlgItem(k.id))), k.kind);
        EXPECT_EQ(controlId(dialog.GetDlgItem(k.id)), k.id);
    }

    // Styles.
    EXPECT_EQ(dialog.control<FilteredEdit>(12)->maxLength(), 8);
    EXPECT_EQ(dialog.control<FilteredEdit>(12)->text(), "Scan");
    EXPECT_TRUE(dialog.control<FilteredEdit>(13)->digitsOnly());
    EXPECT_EQ(dialog.control<FilteredEdit>(14)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.control<FilteredEdit>(15)->isReadOnly());
    // isVisible() is also false for a child of a window that is not shown, so this says something
    // only because Create(true) has shown the dialog.
    EXPECT_FALSE(dialog.GetDlgItem(16)->isVisible());
    EXPECT_FALSE(dialog.GetDlgItem(17)->isEnabled());
    EXPECT_TRUE(dialog.control<QPushButton>(1)->isDefault());
    EXPECT_FALSE(dialog.control<QPushButton>(2)->isDefault());
    EXPECT_TRUE(dialog.control<QLabel>(32)->alignment() & Qt::AlignRight);
    EXPECT_EQ(dialog.GetDlgItem(12)->focusPolicy(), Qt::StrongFocus); // tab stop
    // Without a tab stop the edit is skipped by the Tab key but still takes the focus from a
    // click.
    EXPECT_EQ(dialog.GetDlgItem(15)->focusPolicy(), Qt::ClickFocus);  // none
    // The label's buddy is the edit it names, so the label's mnemonic moves the focus there.
    EXPECT_EQ(dialog.control<QLabel>(11)->buddy(), dialog.GetDlgItem(12));
    EXPECT_FALSE(dialog.control<QLabel>(29)->pixmap().isNull());
    EXPECT_EQ(dialog.control<QLabel>(30)->pixmap().size(), QSize(120, 60));
    EXPECT_EQ(dialog.control<QFrame>(31)->frameShape(), QFrame::HLine);

    // Places in dialog units of the template's font, and the dialog's size.
    const auto found = DialogTemplate::load(testResources(), 100);
    ASSERT_TRUE(found);
    // The expected place is converted by the template itself, so the check holds whatever size the
    // font has on the machine.
    EXPECT_EQ(dialog.GetDlgItem(1)->geometry(), found->toPixels(243, 7, 50, 14));
    EXPECT_EQ(dialog.size(), found->pixelSize());
    // The two checks before it use the template's own conversion on both sides. This one catches a
    // conversion that makes everything far too small.
    EXPECT_GT(found->pixelSize().width(), 300);

    // Radio buttons 19 and 20 are one group, 21 starts another.
    auto* a = dialog.control<QRadioButton>(19);
    auto* b = dialog.control<QRadioButton>(20);
    auto* c = dialog.control<QRadioButton>(21);
    // Clicking 20 clears 19, as they share a group. Clicking 21 must leave 20 checked, so two
    // buttons end up checked under the same dialog.
    a->click();
    b->click();
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    c->click();
    EXPECT_TRUE(b->isChecked());
    EXPECT_TRUE(c->isChecked());

    saveScreenshot(dialog, "template-every-control");
    dialog.EndDialog(IDCANCEL);
}

TEST_F(Templates, ALanguageModulesTemplateTakesThePlaceOfTheModules) {
    os::ModuleResources german(os::currentModuleFileName());
    // Asserted, because without the language module the lookups below would fall back to the
    // program's own template and fail for the wrong reason.
    ASSERT_TRUE(
        german.selectLanguage(os::defaultResourcesFolder(os::currentModuleFileName()), "UIT", 0x0407));
    TemplateDialog translated(german, 101);
    ASSERT_TRUE(translated.Create(true));
    EXPECT_EQ(translated.windowTitle(), "Ersetzt");
    ASSERT_NE(translated.control<QPushButton>(2), nullptr);
    EXPECT_EQ(translated.control<QPushButton>(2)->text(), "Abbrechen");
    saveScreenshot(translated, "template-language-module");

    // The same id without the language gives another title and no control 2. The button found in
    // the translated dialog therefore shows that the whole template was replaced, not just its
    // texts.
    TemplateDialog own(testResources(), 101);
    ASSERT_TRUE(own.Create(true));
    EXPECT_EQ(own.windowTitle(), "Replaced");
    EXPECT_EQ(own.GetDlgItem(2), nullptr);
    // What the language module lacks comes from the module itself.
    TemplateDialog page(german, 110);
    EXPECT_TRUE(page.hasTemplate());
    translated.EndDialog(IDCANCEL);
    own.EndDialog(IDCANCEL);
}

TEST_F(Templates, AMissingTemplateGivesNoWindowAndSaysSo) {
    const testing::LogCapture log;
    // Counted before the dialog object exists. topLevelWidgets() lists hidden widgets too, so the
    // object itself accounts for the one extra at the end, and a further window left behind by the
    // failed calls would show.
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    TemplateDialog missing(testResources(), 999);
    EXPECT_FALSE(missing.hasTemplate());
    // Returns at once with its own code instead of waiting in a loop for a window that cannot be
    // closed.
    EXPECT_EQ(missing.DoModal(), dialogNotCreated);
    EXPECT_FALSE(missing.Create(true));
    EXPECT_FALSE(missing.isVisible());
    EXPECT_EQ(missing.GetDlgItem(1), nullptr);
    EXPECT_TRUE(log.logged("dialog template 999 not found"));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore + 1); // the dialog object, never shown
}

// Counts its initialisations and answers its buttons.
class CountingDialog : public TemplateDialog {
public:
    CountingDialog() : TemplateDialog(testResources(), 100) {}
    int initialised = 0;
    int commands = 0;

protected:
    bool OnInitDialog() override {
        ++initialised;
        // What one showing put into a control is gone at the next.
        EXPECT_EQ(control<FilteredEdit>(12)->text(), "Scan");
        // Left behind on purpose: if the next showing reused this control, the check for "Scan"
        // above would fail there.
        control<FilteredEdit>(12)->setText("changed");
        return true;
    }
    // Claims just the checkbox, 18. For the other ids it answers false, which leaves OK and Cancel
    // to the base class, and that ends the dialog with their ids.
    bool OnCommand(int id) override {
        commands += id == 18;
        return id == 18;
    }
};

// One dialog object is shown three times and closed in three ways: by OK, by Cancel and by
// EndDialog() with a value of its own.
TEST_F(Templates, EachShowingBuildsTheWindowAfreshAndEndsWithItsResult) {
    CountingDialog dialog;
    const int first = testing::withModal([&] { return dialog.DoModal(); },
                                         [&](QWidget&) {
                                             // Controls are looked up inside the callback, while
                                             // the dialog is up, because each showing builds new
                                             // ones and a pointer kept from an earlier showing
                                             // would be stale.
                                             dialog.control<QCheckBox>(18)->click();
                                             dialog.control<QPushButton>(1)->click();
                                         });
    EXPECT_EQ(first, IDOK);
    // Two buttons were clicked, but OK is not counted: commands grows by 1 for id 18 and by 0 for
    // id 1.
    EXPECT_EQ(dialog.commands, 1);
    const int second = testing::withModal([&] { return dialog.DoModal(); },
                                          [&](QWidget&) { dialog.control<QPushButton>(2)->click(); });
    EXPECT_EQ(second, IDCANCEL);
    // The argument of EndDialog() travels through DoModal() and withModal() unchanged, so 42 comes
    // out here.
    const int third =
        testing::withModal([&] { return dialog.DoModal(); }, [&](QWidget&) { dialog.EndDialog(42); });
    EXPECT_EQ(third, 42);
    // OnInitDialog() ran once for each of the three showings, not once for the object.
    EXPECT_EQ(dialog.initialised, 3);
}

} // namespace
} // namespace tessaly::ui
