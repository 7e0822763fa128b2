// The edit control of the dialogs: a line edit whose keys and pastes a hook may take first, which can take
// digits only, a length limit, a masked text, and be kept away from the input method.
#pragma once

#include <functional>

#include <QLineEdit>

class QKeyEvent;

namespace tessaly::ui {

class FilteredEdit : public QLineEdit {
public:
    explicit FilteredEdit(QWidget* parent = nullptr);

    // Every key press goes to the hook first; true consumes it.
    void setKeyHook(std::function<bool(QKeyEvent&)> hook);
    // A paste (keys, context menu, middle button) goes to the hook instead of the default paste when the hook
    // answers true.
    void setPasteHook(std::function<bool()> hook);
    // Typed characters other than digits are refused with a beep; pasted text is not filtered.
    void setDigitsOnly(bool digitsOnly);
    bool digitsOnly() const { return digitsOnly_; }
    void setMasked(bool masked);
    void setInputMethodEnabled(bool enabled);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The hook's paste, or the default one.
    void pasteFiltered();

    std::function<bool(QKeyEvent&)> keyHook_;
    std::function<bool()> pasteHook_;
    bool digitsOnly_ = false;
};

} // namespace tessaly::ui
