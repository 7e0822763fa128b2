// The controls: the report list's tooltips, column widths, check veto, link and colours; the IP address
// edit's texts; the state tree's images, toggles, order and items; the filtered edit's hooks; the trackbar's
// notifications and the 16-bit progress bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include "support/ui_app.h"
#include "ui/controls/filtered_edit.h"
#include "ui/controls/ip_address_edit.h"
#include "ui/controls/progress_bar.h"
#include "ui/controls/report_list.h"
#include "ui/controls/state_tree.h"
#include "ui/controls/trackbar.h"
#include "ui/images.h"

namespace tessaly::ui {
namespace {

using testing::application;
using testing::saveScreenshot;
using testing::testResources;

// Bases are constructed before members, so WithApplication has run by the time a derived fixture
// such as Lists builds its widget member. Qt cannot construct a QWidget before the QApplication
// exists.
class Controls : public testing::WithApplication, public ::testing::Test {};

class Lists : public Controls {
protected:
    Lists() {
        // The columns take 144 + 144 + 150 = 438 pixels of the 460, so the cells whose rectangles
        // the tests click or hover over lie inside the viewport.
        list.setColumns({{"Scanner", 144}, {"Profile", 144}, {"Status", 150}});
        list.resize(460, 160);
        list.addRow({"Copier 1", "Scans", "Added"});
        list.addRow({"Copier 2", "Mail", "Failed -2147 - no answer"});
        list.addRow({"10.0.0.9", "Fax", "Updated"});
        list.show();
        // Lets the show and layout events run, so that the cell rectangles the tests ask for are
        // settled.
        QApplication::processEvents();
    }
    ReportList list;
};

TEST_F(Lists, TooltipsOfEightyCharactersOrMoreAreCut) {
    // The lengths sit on both sides of the limit: 79 characters pass whole, while 80 become the
    // first 75 and three dots, 78 in all. A text of 100 is cut to the same length.
    const QString c79(79, u'a'), c80(80, u'b'), c100(100, u'c');
    EXPECT_EQ(ReportList::tooltipText(c79), c79);
    EXPECT_EQ(ReportList::tooltipText(c80), QString(75, u'b') + "...");
    EXPECT_EQ(ReportList::tooltipText(c100), QString(75, u'c') + "...");
    EXPECT_EQ(ReportList::tooltipText(""), "");
    // The tip of the cell under the mouse.
    list.setText(1, 2, c100);
    const QRect cell = list.visualRect(list.model()->index(1, 2));
    // The event goes to the viewport, whose coordinates visualRect() uses; the global point is
    // where the tip is placed. sendEvent() returns after the event is handled, so the tip's text
    // can be read at once.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list.viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QString(75, u'c') + "...");
}

TEST_F(Lists, NoColumnIsMadeNarrowerThanFiftyPixels) {
    // A width below the limit is undone, not raised to it: 49 brings back 144 and not 50. After 50
    // is accepted, 10 falls back to 50, the last width that was allowed.
    list.header()->resizeSection(0, 49);
    EXPECT_EQ(list.header()->sectionSize(0), 144); // refused: the width it had
    list.header()->resizeSection(0, 50);
    EXPECT_EQ(list.header()->sectionSize(0), 50);
    list.header()->resizeSection(0, 10);
    EXPECT_EQ(list.header()->sectionSize(0), 50);
}

TEST_F(Lists, AVetoedCheckStaysAsItWas) {
    list.setCheckBoxes(true);
    std::vector<std::pair<int, bool>> asked;
    // Despite the name, the callback returns true to let the change happen and false to refuse it.
    // It is told the state the row would get, so both calls below carry true although the second
    // row stays unchecked.
    list.setCheckVeto([&](int row, bool checked) {
        asked.emplace_back(row, checked);
        return row != 1; // the second row keeps its check
    });
    // Grey is a look kept apart from the check: the row can still be asked about and checked, and
    // a refused check leaves it grey.
    list.setGrey(1, true);
    for (const int row : {0, 1}) {
        // The space key acts on the current item, so each row is made current before the key is
        // sent.
        list.setCurrentItem(list.topLevelItem(row));
        QTest::keyClick(list.viewport(), Qt::Key_Space);
    }
    EXPECT_TRUE(list.isChecked(0));
    EXPECT_FALSE(list.isChecked(1));
    EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}}));
    EXPECT_TRUE(list.isGrey(1));
    EXPECT_EQ(list.topLevelItem(1)->foreground(0).color(),
              list.palette().color(QPalette::Disabled, QPalette::Text));
    // The program's own setting is no user's click: no veto.
    list.setChecked(1, true);
    EXPECT_TRUE(list.isChecked(1));
    EXPECT_EQ(asked.size(), 2u);
    saveScreenshot(list, "report-list-checks");
}

TEST_F(Lists, ALinkCellIsDrawnAsALinkAndAClickOnItsTextIsReported) {
    list.setLinkColumn(2);
    list.setLink(1, true);
    std::vector<int> clicked;
    list.setLinkHandler([&](int row) { clicked.push_back(row); });
    // The rectangle is in viewport coordinates, so it serves both for the click here and for
    // finding the link's pixels in the grabbed image below.
    const QRect link = list.linkTextRect(1);
    ASSERT_FALSE(link.isEmpty());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, link.center());
    // Not a link: the same column of another row, and the link row's other cells.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualRect(list.model()->index(0, 2)).center());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualRect(list.model()->index(1, 0)).center());
    EXPECT_EQ(clicked, std::vector<int>({1}));
    EXPECT_EQ(list.currentItem(), list.topLevelItem(1)); // the click is handled as any other too
    // A selected or current row may be painted in highlight colours, which would hide the link
    // colour that is counted below.
    list.clearSelection();
    list.setCurrentItem(nullptr);

    // Underlined in RGB 0,0,205.
    const QImage image = list.viewport()->grab().toImage();
    // Counts pixels of exactly the link colour. Smoothed letters are mostly blends, so the
    // underline is what carries the count past half the width: a rectangle 100 pixels wide needs
    // at least 51. QRect's right() and bottom() lie inside the rectangle, hence the inclusive
    // loops.
    int linkPixels = 0;
    for (int x = link.left(); x <= link.right(); ++x)
        for (int y = link.top(); y <= link.bottom(); ++y)
            linkPixels += QColor(image.pixel(x, y)) == ReportList::linkColour;
    EXPECT_GT(linkPixels, link.width() / 2);
    saveScreenshot(list, "report-list-link");
}

TEST_F(Lists, ColoursPerCellSortMarksAndRowOrder) {
    list.setColours(0, 1, Qt::red, Qt::yellow);
    EXPECT_EQ(list.topLevelItem(0)->foreground(1).color(), QColor(Qt::red));
    EXPECT_EQ(list.topLevelItem(0)->background(1).color(), QColor(Qt::yellow));
    list.setSortMark(1, Qt::DescendingOrder);
    EXPECT_TRUE(list.header()->isSortIndicatorShown());
    EXPECT_EQ(list.header()->sortIndicatorSection(), 1);
    EXPECT_EQ(list.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    list.setRowData(0, 11);
    // The comparison gets row numbers, not texts, and looks the texts up itself. Scans, Mail, Fax
    // become Fax, Mail, Scans, so the first row ends up last and takes its 11 along.
    list.sortRows([&](int a, int b) { return list.text(a, 1) < list.text(b, 1); });
    EXPECT_EQ(list.text(0, 1), "Fax");
    EXPECT_EQ(list.text(2, 1), "Scans");
    EXPECT_EQ(list.rowData(2).toInt(), 11); // the data goes with its row
    // No order at all removes the mark, whatever column is named.
    list.setSortMark(0, std::nullopt);
    EXPECT_FALSE(list.header()->isSortIndicatorShown());
}

// Types into whatever has the focus, as a user does.
void typeIntoFocus(const QString& text) {
    // The focus is looked up again for each character, because a dot or a third digit moves it to
    // the next field partway through the text.
    for (const QChar c : text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, QString(c));
    }
}

TEST_F(Controls, TheIpAddressEditsTexts) {
    IpAddressEdit ip;
    ip.show();
    // QApplication::focusWidget() answers for the active window, so the edit has to be active
    // before the typing helper can find a field.
    QApplication::setActiveWindow(&ip);
    EXPECT_TRUE(ip.isBlank());
    // A blank edit still reads as an address, so blankness has to be asked with isBlank() and not
    // by looking for an empty text.
    EXPECT_EQ(ip.text(), "0.0.0.0");
    ip.setText("192.168.1.20");
    EXPECT_EQ(ip.text(), "192.168.1.20");
    EXPECT_FALSE(ip.isBlank());
    // A text set by the program is taken whole or not at all: 300 blanks the edit here, whereas
    // typed digits above 255 are lowered.
    ip.setText("300.1.1.1"); // no address: blank
    EXPECT_TRUE(ip.isBlank());
    ip.setText("10.1.2");
    EXPECT_TRUE(ip.isBlank());
    // Typing: a dot or a third digit moves on; a number above 255 becomes 255; letters are refused.
    ip.field(0)->setFocus();
    // Traced: "10" and the dot fill the first field, x is dropped, "7" and the dot fill the
    // second, and 300 becomes 255 in the third. The fourth stays empty and reads as 0.
    typeIntoFocus("10.x7.300");
    EXPECT_EQ(ip.text(), "10.7.255.0");
    EXPECT_FALSE(ip.isBlank());
    ip.clear();
    ip.field(0)->setFocus();
    // No dots are needed: 192 and 168 each move on at their third digit, and the last 1 lands in
    // the third field.
    typeIntoFocus("1921681");
    EXPECT_EQ(ip.text(), "192.168.1.0");
    saveScreenshot(ip, "ip-address-edit");
}

TEST_F(Controls, TheStateTreeStepsStatesAfterTheHandlerSawTheOldOne) {
    StateTree tree;
    tree.setStateImages(loadBitmap(testResources(), 141));
    ASSERT_EQ(tree.stateImageCount(), 3);
    EXPECT_EQ(tree.stateImage(1).size(), QSize(16, 15));
    // The magenta mask is transparent.
    EXPECT_EQ(tree.stateImage(1).toImage().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(tree.stateImage(1).toImage().pixelColor(2, 1).alpha(), 255);

    // The order expected below ignores case, or "Alpha" and "Delta" would both come before "beta".
    // findItem() does heed case, so "Beta" finds nothing.
    for (const char* name : {"gamma", "Alpha", "beta", "Delta"})
        tree.insertSorted(name, 1);
    std::vector<QString> order;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        order.push_back(tree.topLevelItem(i)->text(0));
    EXPECT_EQ(order, (std::vector<QString>{"Alpha", "beta", "Delta", "gamma"}));
    StateTree::Item beta = tree.findItem("beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(tree.findItem("Beta"), nullptr);

    std::vector<int> seen;
    // The handler runs before the step and is given the old state, so two clicks on beta report 1
    // and then 2 while the tree shows 2 and then 1.
    tree.setToggleHandler([&](StateTree::Item item, int oldState) {
        seen.push_back(oldState);
        if (item->text(0) == "Delta")
            tree.setState(item, 1); // so that the step leaves it at 2... and back at 1 after a wrap
    });
    tree.resize(200, 120);
    tree.show();
    QApplication::processEvents();
    // A click on the state image steps 1 -> 2, the next wraps 2 -> 1; a click on the text does not.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.stateImageRect(beta).center());
    EXPECT_EQ(tree.state(beta), 2);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.stateImageRect(beta).center());
    EXPECT_EQ(tree.state(beta), 1);
    // The point is moved right of the row's centre to keep it off the state image.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      tree.visualItemRect(beta).center() + QPoint(30, 0));
    EXPECT_EQ(tree.state(beta), 1);
    EXPECT_EQ(seen, std::vector<int>({1, 2}));
    // The space key toggles the current item.
    StateTree::Item delta = tree.findItem("Delta");
    tree.setState(delta, 2);
    tree.setCurrentItem(delta);
    // The handler is told 2 and sets the item to 1; the step then starts from that 1 and gives 2.
    // Had it started from the state reported to the handler, it would have wrapped to 1.
    QTest::keyClick(tree.viewport(), Qt::Key_Space);
    EXPECT_EQ(seen.back(), 2);
    EXPECT_EQ(tree.state(delta), 2);

    tree.setGrey(beta, true);
    tree.setBold(delta, true);
    tree.setInfoTip(delta, "The default profile");
    EXPECT_TRUE(tree.isGrey(beta));
    EXPECT_TRUE(tree.isBold(delta));
    EXPECT_EQ(delta->toolTip(0), "The default profile");
    saveScreenshot(tree, "state-tree");

    // Drawn images where there is no strip.
    StateTree drawn;
    // No strip was set on this tree, yet it has the same number of images, so states work without
    // a bitmap.
    EXPECT_EQ(drawn.stateImageCount(), 3);
    EXPECT_FALSE(drawn.stateImage(2).isNull());
}

TEST_F(Controls, TheFilteredEditsHooksDigitsLimitMaskAndInputMethod) {
    FilteredEdit edit;
    edit.show();
    edit.setFocus();
    std::vector<int> keys;
    // A hook that returns true keeps the key from the edit. It sees a key before the edit does, so
    // X is recorded although it never reaches the text, and the single entry for each letter shows
    // that releases are not passed on.
    edit.setKeyHook([&](QKeyEvent& key) {
        keys.push_back(key.key());
        return key.key() == Qt::Key_X; // the hook takes X
    });
    QTest::keyClicks(&edit, "axb");
    EXPECT_EQ(edit.text(), "ab");
    EXPECT_EQ(keys, std::vector<int>({Qt::Key_A, Qt::Key_X, Qt::Key_B}));
    // An empty function removes the hook, so the later key presses go straight to the edit.
    edit.setKeyHook({});

    int pastes = 0;
    // Returning true replaces the default paste, so the edit holds the hook's text and nothing of
    // the clipboard's.
    edit.setPasteHook([&] {
        ++pastes;
        edit.setText("from the hook");
        return true;
    });
    QApplication::clipboard()->setText("clipboard");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(edit.text(), "from the hook");
    edit.setPasteHook([] { return false; }); // not handled: the default paste
    edit.clear();
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "clipboard");

    edit.clear();
    edit.setDigitsOnly(true);
    // The space is refused as well as the letter, leaving 123.
    QTest::keyClicks(&edit, "1a2 3");
    EXPECT_EQ(edit.text(), "123");
    // Three digits are already there, so a limit of 4 leaves room for the 4 of "456" and drops the
    // 5 and the 6.
    edit.setMaxLength(4);
    QTest::keyClicks(&edit, "456");
    EXPECT_EQ(edit.text(), "1234");

    edit.setMasked(true);
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    edit.setInputMethodEnabled(false);
    EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(Controls, TheTrackbarReportsItsScrollCodes) {
    Trackbar bar;
    bar.setRange(0, 100);
    bar.setPageStep(5);
    bar.setSingleStep(1);
    bar.show();
    bar.setFocus();
    std::vector<std::pair<int, int>> reported;
    bar.setScrollHandler([&](int code, int position) { reported.emplace_back(code, position); });
    QTest::keyClick(&bar, Qt::Key_Right);
    QTest::keyClick(&bar, Qt::Key_PageUp);
    QTest::keyClick(&bar, Qt::Key_End);
    // The codes follow the direction of the value, not the name of the key: Page Up raises it by
    // the page step, 1 + 5 = 6, and is reported as TB_PAGEDOWN. Each key press gives its own code
    // and then TB_ENDTRACK with the same position.
    const std::vector<std::pair<int, int>> expected{{TB_LINEDOWN, 1}, {TB_ENDTRACK, 1}, {TB_PAGEDOWN, 6},
                                                    {TB_ENDTRACK, 6}, {TB_BOTTOM, 100}, {TB_ENDTRACK, 100}};
    EXPECT_EQ(reported, expected);
}

TEST_F(Controls, TheProgressBarsRangeIsSixteenBits) {
    ProgressBar bar;
    // The upper end is held at 65535; cutting 70000 down to 16 bits would have given 4464 instead.
    bar.setRange16(0, 70000);
    EXPECT_EQ(bar.maximum(), 65535);
    bar.setRange16(0, 3);
    bar.setStep(1);
    // Five steps of 1 over a range of 3 stop at the end and do not start again from 0.
    for (int i = 0; i < 5; ++i)
        bar.stepIt();
    EXPECT_EQ(bar.value(), 3);
}

} // namespace
} // namespace tessaly::ui
