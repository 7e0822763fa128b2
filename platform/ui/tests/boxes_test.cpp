// Message boxes: each set's buttons and the answer of each, the icon, default button and modality of the
// flags, closing, texts by string id, and the Qt prompter.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "support/ui_app.h"
#include "ui/dialog_template.h"
#include "ui/message_box.h"

namespace tessaly::ui {
namespace {

using testing::application;
using testing::saveScreenshot;
using testing::testResources;

// The search goes through all descendants, as QMessageBox keeps its buttons in a nested button
// box. Null means that no button carries the id.
QAbstractButton* boxButton(QWidget& box, int id) {
    for (QAbstractButton* button : box.findChildren<QAbstractButton*>())
        if (controlId(button) == id)
            return button;
    return nullptr;
}

// Buttons without a control id, which read -1, are left out. The ids come back sorted because the
// order on screen depends on the platform style, so a caller must sort what it compares them with.
std::vector<int> shownButtons(QWidget& box) {
    std::vector<int> ids;
    for (QAbstractButton* button : box.findChildren<QAbstractButton*>())
        if (controlId(button) != -1)
            ids.push_back(controlId(button));
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(Boxes, EachButtonOfEachSetAnswersItsId) {
    application();
    for (const UINT set : {MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL,
                           MB_CANCELTRYCONTINUE}) {
        // Sorted to match shownButtons(); the loop below asks boxButtons() again and so keeps the
        // set's own order.
        auto expected = boxButtons(set);
        std::sort(expected.begin(), expected.end());
        // A click ends the modal call, so the box is opened afresh for each button: MB_YESNO takes
        // two rounds, one answered by IDYES and one by IDNO.
        for (const int id : boxButtons(set)) {
            SCOPED_TRACE(std::to_string(set) + " / " + std::to_string(id));
            const int answer = testing::withModal(
                [&] {
                    return messageBox(nullptr, QStringLiteral("Question?"), QStringLiteral("Caption"), set);
                },
                [&](QWidget& box) {
                    EXPECT_EQ(shownButtons(box), expected);
                    QAbstractButton* button = boxButton(box, id);
                    ASSERT_NE(button, nullptr);
                    if (set == MB_CANCELTRYCONTINUE && id == IDCANCEL)
                        saveScreenshot(box, "box-cancel-try-continue");
                    button->click();
                });
            EXPECT_EQ(answer, id);
        }
    }
}

TEST(Boxes, IconDefaultButtonAndModalityFollowTheFlags) {
    application();
    struct Case {
        UINT flags;
        QMessageBox::Icon icon;
        int defaultId;
        bool onTop;
    };
    // The rows mix the flag groups to show that they are read apart. MB_YESNO with MB_DEFBUTTON2
    // makes the second button, IDNO, the default; a row without a default flag takes the first.
    // MB_SYSTEMMODAL and MB_TOPMOST each keep the box on top, and a row without an icon flag shows
    // none.
    const Case cases[] = {
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QMessageBox::Question, IDNO, false},
        {MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL, QMessageBox::Warning, IDOK, true},
        {MB_OKCANCEL | MB_ICONSTOP, QMessageBox::Critical, IDOK, false},
        {MB_OK | MB_ICONINFORMATION | MB_TOPMOST, QMessageBox::Information, IDOK, true},
        {MB_RETRYCANCEL, QMessageBox::NoIcon, IDRETRY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        testing::withModal(
            [&] { return messageBox(nullptr, QStringLiteral("Text"), QStringLiteral("Caption"), c.flags); },
            [&](QWidget& shown) {
                auto& box = static_cast<QMessageBox&>(shown);
                EXPECT_EQ(box.icon(), c.icon);
                EXPECT_EQ(controlId(box.defaultButton()), c.defaultId);
                EXPECT_EQ(bool(box.windowFlags() & Qt::WindowStaysOnTopHint), c.onTop);
                // These boxes have no owner, so they block the whole application, MB_SYSTEMMODAL
                // or not; a box over an owner is window modal instead, as the test with an owner
                // checks.
                EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
                if (c.flags & MB_SYSTEMMODAL)
                    saveScreenshot(box, "box-system-modal-warning");
                box.defaultButton()->click();
            });
    }
}

// Escape stands for a button only where the set has a harmless one: IDCANCEL for OK/Cancel, IDOK
// where OK is the sole button. Yes/No has neither, so the box must stay open until one of its
// buttons is clicked.
TEST(Boxes, ClosingCountsAsCancelOrTheOnlyOkAndIsRefusedOtherwise) {
    application();
    const auto pressEscape = [](QWidget& box) {
        QTest::keyClick(&box, Qt::Key_Escape);
    };
    EXPECT_EQ(testing::withModal([] { return messageBox(nullptr, "?", "C", MB_OKCANCEL); }, pressEscape),
              IDCANCEL);
    EXPECT_EQ(testing::withModal([] { return messageBox(nullptr, "?", "C", MB_OK); }, pressEscape), IDOK);
    EXPECT_EQ(testing::withModal([] { return messageBox(nullptr, "?", "C", MB_YESNO); },
                                 [](QWidget& box) {
                                     QTest::keyClick(&box, Qt::Key_Escape);
                                     box.close();
                                     EXPECT_TRUE(box.isVisible()); // neither closes a Yes/No box
                                     // The box has refused both attempts to close it, so this
                                     // click is what ends the modal call and lets the test go on.
                                     boxButton(box, IDYES)->click();
                                 }),
              IDYES);
}

TEST(Boxes, TextsByStringIdAndOverAnOwner) {
    application();
    QWidget owner;
    owner.show();
    // The inserts fill the message in order: "3" and then "5" give "Finished 3 of 5".
    const os::FormatArg inserts[] = {std::string("3"), std::string("5")};
    const int answer = testing::withModal(
        [&] { return messageBox(&owner, testResources(), 727, 104, MB_OK | MB_ICONINFORMATION, inserts); },
        [&](QWidget& shown) {
            auto& box = static_cast<QMessageBox&>(shown);
            EXPECT_EQ(box.text(), "Finished 3 of 5 operations successfully.");
            EXPECT_EQ(box.windowTitle(), "Tessaly");
            EXPECT_EQ(box.parentWidget(), &owner);
            // With an owner the box blocks that window and not the whole application.
            EXPECT_EQ(box.windowModality(), Qt::WindowModal);
            saveScreenshot(box, "box-by-string-id");
            boxButton(box, IDOK)->click();
        });
    EXPECT_EQ(answer, IDOK);
}

TEST(Boxes, TheQtPrompterShowsABox) {
    application();
    QtPrompter prompter;
    const int answer = testing::withModal(
        [&] {
            // The question is given as text, caption and flags with no owner, and the clicked
            // button's id comes back through ask() just as it does from messageBox().
            return prompter.ask({"Keep trying?", "Tessaly", MB_YESNO});
        },
        [&](QWidget& box) {
            EXPECT_EQ(static_cast<QMessageBox&>(box).text(), "Keep trying?");
            boxButton(box, IDNO)->click();
        });
    EXPECT_EQ(answer, IDNO);
}

} // namespace
} // namespace tessaly::ui
