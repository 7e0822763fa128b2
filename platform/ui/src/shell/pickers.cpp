/*
 * Runs modal file and folder dialogs and returns the chosen path, or nullopt if there is no
 * display or nothing was accepted. Each picker configures its dialog and passes it to run(), which
 * offers it to the hook before blocking in exec(). A folder validator is applied twice: to enable
 * the accept button as the user moves about, and again when the dialog is accepted.
 */
#include "ui/pickers.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "ui/application.h"
#include "ui/log.h"

namespace tessaly::ui {
namespace {

// Shared by both pickers and kept until it is replaced; an empty function turns it off.
std::function<void(QFileDialog&)> pickerHook;

// A folder picker that takes only a folder its validator accepts.
class FolderDialog : public QFileDialog {
public:
    FolderDialog(QWidget* owner, const QString& title, const QString& start,
                 std::function<bool(const QString&)> validator)
        : QFileDialog(owner, title, start), validator_(std::move(validator)) {}

    // Returning without calling the base class keeps the dialog open. This check holds even when
    // accept() is reached by another way than the button, or before the button's state has caught
    // up.
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (validator_ && (chosen.isEmpty() || !validator_(chosen.front())))
            return;
        QFileDialog::accept();
    }

private:
    std::function<bool(const QString&)> validator_;
};

bool canShow(const QString& title) {
    if (displayAvailable())
        return true;
    logLine("picker \"" + title.toStdString() + "\" not shown: no display");
    return false;
}

std::optional<QString> run(QFileDialog& dialog) {
    // exec() does not return until the dialog ends, so the hook has to run first, and anything it
    // wants done to the open dialog must be scheduled.
    if (pickerHook)
        pickerHook(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

} // namespace

void setPickerHook(std::function<void(QFileDialog&)> hook) {
    pickerHook = std::move(hook);
}

std::optional<QString> pickOpenFile(QWidget* owner, const QString& title,
                                    const std::vector<FileFilter>& filters, const QString& startFolder) {
    if (!canShow(title))
        return std::nullopt;
    QFileDialog dialog(owner, title, startFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList names;
    for (const auto& filter : filters) {
        QString patterns = filter.patterns;
        // Patterns arrive separated by semicolons but Qt wants spaces: "Text" with "*.txt;*.log"
        // becomes "Text (*.txt *.log)".
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        names << filter.description + QStringLiteral(" (") + patterns + QStringLiteral(")");
    }
    dialog.setNameFilters(names);
    return run(dialog);
}

std::optional<QString> pickFolder(QWidget* owner, const QString& title, const QString& startFolder,
                                  std::function<bool(const QString&)> validator) {
    if (!canShow(title))
        return std::nullopt;
    FolderDialog dialog(owner, title, startFolder, validator);
    // Qt's own dialog is required here, since the button box looked up below is a child widget
    // that a native dialog would not offer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    if (validator) {
        // After the dialog's own update of its OK button, which knows nothing of the validator.
        auto check = [&dialog, validator](const QString& folder) {
            // A zero timer runs once control is back in the event loop, after the other slots of
            // the same signal. With the dialog as context, it is dropped if the dialog goes first.
            QTimer::singleShot(0, &dialog, [&dialog, validator, folder] {
                auto* buttons = dialog.findChild<QDialogButtonBox*>();
                if (!buttons)
                    return;
                for (QAbstractButton* button : buttons->buttons())
                    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                        button->setEnabled(validator(folder));
            });
        };
        QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, check);
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, check);
        // No signal has come yet for the start folder, so it is checked by hand; the timer fires
        // once exec() runs its loop.
        check(startFolder);
    }
    return run(dialog);
}

} // namespace tessaly::ui
