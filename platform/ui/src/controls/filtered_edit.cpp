/*
 * A line edit that lets its owner step in before keys and pastes take effect. The key hook sees
 * each key press first, then the paste shortcut is picked out, then the digit check runs, and what
 * is left goes to QLineEdit. The shortcut and the context menu paste through pasteFiltered, while
 * the middle button asks the paste hook directly.
 */
#include "ui/controls/filtered_edit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "ui/application.h"

namespace tessaly::ui {

FilteredEdit::FilteredEdit(QWidget* parent) : QLineEdit(parent) {}

void FilteredEdit::setKeyHook(std::function<bool(QKeyEvent&)> hook) {
    keyHook_ = std::move(hook);
}

void FilteredEdit::setPasteHook(std::function<bool()> hook) {
    pasteHook_ = std::move(hook);
}

void FilteredEdit::setDigitsOnly(bool digitsOnly) {
    digitsOnly_ = digitsOnly;
}

void FilteredEdit::setMasked(bool masked) {
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void FilteredEdit::setInputMethodEnabled(bool enabled) {
    setAttribute(Qt::WA_InputMethodEnabled, enabled);
}

void FilteredEdit::pasteFiltered() {
    // A hook that returns true has dealt with the paste itself; false, or no hook, leaves the
    // ordinary paste to run.
    if (pasteHook_ && pasteHook_())
        return;
    paste();
}

void FilteredEdit::keyPressEvent(QKeyEvent* event) {
    if (keyHook_ && keyHook_(*event))
        return;
    if (event->matches(QKeySequence::Paste)) {
        if (!isReadOnly())
            pasteFiltered();
        return;
    }
    const QString text = event->text();
    const bool control = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Keys without printable text, such as Backspace, and combinations with Ctrl, Alt or Meta
    // pass, so editing and shortcuts keep working. A typed "7" goes on to QLineEdit; "a" beeps and
    // is dropped.
    if (digitsOnly_ && !control && !text.isEmpty() && text.at(0).isPrint()) {
        for (const QChar c : text) {
            if (c < u'0' || c > u'9') {
                beep();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void FilteredEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            // The built-in connection has to go first, or the menu would also run the plain paste,
            // past the hook.
            action->disconnect();
            connect(action, &QAction::triggered, this, [this] { pasteFiltered(); });
        }
    }
    menu->exec(event->globalPos());
    delete menu;
}

void FilteredEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The selection paste of the middle button takes the same way as any other paste.
    if (event->button() == Qt::MiddleButton && pasteHook_ && !isReadOnly()) {
        // pasteFiltered is not used here, as its fallback inserts the clipboard; when the hook
        // declines, QLineEdit inserts the selection.
        if (pasteHook_())
            return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

} // namespace tessaly::ui
