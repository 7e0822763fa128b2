/*
 * Shows a modal message box built from Windows-style flags and returns the id of the button that
 * ended it. Without a display no box is created and headlessAnswer supplies the id. The resource
 * overload and QtPrompter::ask only convert their input to strings and go through the same
 * function. Boxes can nest, so shownBox follows the innermost one, while waitingAnswers holds
 * answers that came before a box was open; through these two, answerBox can end a box in place of
 * the user.
 */
#include "ui/message_box.h"

#include <deque>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "boxes/box_answers.h"
#include "ui/application.h"
#include "ui/dialog_template.h"
#include "ui/texts.h"

namespace tessaly::ui {
namespace detail {
namespace {

// messageBox reads this property by the same literal name, so the two have to change together. It
// sits on the box itself, which keeps the answers of nested boxes apart.
constexpr const char* answerProperty = "tessalyAnswer";
std::deque<int> waitingAnswers;
QPointer<QMessageBox> shownBox;

} // namespace

void answerBox(int answer) {
    if (!shownBox) {
        waitingAnswers.push_back(answer);
        return;
    }
    // The property is set before done(), because messageBox looks for it as soon as exec returns,
    // and ending a box from code is not a click that clickedButton could report.
    shownBox->setProperty(answerProperty, answer);
    shownBox->done(answer);
}

std::optional<int> takeBoxAnswer() {
    if (waitingAnswers.empty())
        return std::nullopt;
    const int answer = waitingAnswers.front();
    waitingAnswers.pop_front();
    return answer;
}

QMessageBox* openBox() {
    return shownBox;
}

void setOpenBox(QMessageBox* box) {
    shownBox = box;
}

} // namespace detail

namespace {

// A box closes by Escape or by the window's close only when it has a button for it (Cancel, or OK alone).
class Box : public QMessageBox {
public:
    Box(Icon icon, const QString& caption, const QString& text, QWidget* owner)
        : QMessageBox(icon, caption, text, QMessageBox::NoButton, owner) {}
    // Stays false for a box such as Yes/No. Qt would by itself take a lone No button as the escape
    // button and let Escape choose it, which the two handlers below prevent.
    bool closable = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && !closable)
            return;
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (!closable) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }
};

QString buttonText(int id) {
    switch (id) {
    case IDOK:
        return QMessageBox::tr("OK");
    case IDCANCEL:
        return QMessageBox::tr("Cancel");
    case IDABORT:
        return QMessageBox::tr("&Abort");
    case IDRETRY:
        return QMessageBox::tr("&Retry");
    case IDIGNORE:
        return QMessageBox::tr("&Ignore");
    case IDYES:
        return QMessageBox::tr("&Yes");
    case IDNO:
        return QMessageBox::tr("&No");
    case IDTRYAGAIN:
        return QMessageBox::tr("&Try Again");
    // IDCONTINUE comes here, as does an id not listed above, so no button is left without a text.
    default:
        return QMessageBox::tr("&Continue");
    }
}

QMessageBox::ButtonRole buttonRole(int id) {
    switch (id) {
    case IDOK:
    case IDYES:
    case IDRETRY:
    case IDTRYAGAIN:
    case IDCONTINUE:
        return QMessageBox::AcceptRole;
    case IDNO:
        return QMessageBox::NoRole;
    // Cancel, Abort and Ignore come here.
    default:
        return QMessageBox::RejectRole;
    }
}

QMessageBox::Icon boxIcon(UINT flags) {
    switch (flags & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int messageBox(QWidget* owner, const QString& text, const QString& caption, UINT flags) {
    if (!displayAvailable())
        return headlessAnswer({text.toStdString(), caption.toStdString(), flags});
    Box box(boxIcon(flags), caption, text, owner);
    // With Qt's automatic format, a text that looks like markup would be rendered as rich text
    // instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    const auto ids = boxButtons(flags);
    const int defaultId = defaultAnswer(flags);
    for (const int id : ids) {
        QPushButton* button = box.addButton(buttonText(id), buttonRole(id));
        // The id marked here is what controlId reads back from the clicked button for the return
        // value.
        markControl(button, id, os::ControlKind::Button);
        if (id == defaultId)
            box.setDefaultButton(button);
        if (id == IDCANCEL || (ids.size() == 1 && id == IDOK)) {
            box.setEscapeButton(button);
            box.closable = true;
        }
    }
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    // A box kept on top blocks the whole program even when it has an owner, so the modality chosen
    // above is replaced. Both settings have to be made before exec shows the window.
    if (keptOnTop(flags)) {
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    // Remembered so that an outer box can be answered again once this one has closed. The QPointer
    // turns null if the outer box is destroyed meanwhile.
    QPointer<QMessageBox> previous = detail::openBox();
    detail::setOpenBox(&box);
    // The answer is posted so that it arrives inside exec's event loop; done() called before exec
    // would have no loop to end. One waiting answer is used per box, oldest first.
    if (const auto answer = detail::takeBoxAnswer())
        QTimer::singleShot(0, &box, [answer] { detail::answerBox(*answer); });
    box.exec();
    detail::setOpenBox(previous);
    if (const QVariant answered = box.property("tessalyAnswer"); answered.isValid())
        return answered.toInt();
    if (QAbstractButton* clicked = box.clickedButton())
        return controlId(clicked);
    // Closed by Escape or the window's close.
    return box.escapeButton() ? controlId(box.escapeButton()) : defaultId;
}

int messageBox(QWidget* owner, const os::ModuleResources& resources, UINT textId, UINT captionId, UINT flags,
               std::span<const os::FormatArg> inserts) {
    // A caption that cannot be loaded becomes an empty one, and the box is still shown.
    return messageBox(owner, QString::fromStdString(formatString(resources, textId, inserts)),
                      QString::fromStdString(loadString(resources, captionId).value_or("")), flags);
}

int QtPrompter::ask(const BoxRequest& request) {
    return messageBox(owner_, QString::fromStdString(request.text), QString::fromStdString(request.caption),
                      request.flags);
}

} // namespace tessaly::ui
