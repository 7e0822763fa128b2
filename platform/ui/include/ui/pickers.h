// The file pickers of the dialogs, Qt's own: an existing file to open (a title, filter pairs, a start
// folder), and a folder, whose OK a validator enables.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

class QFileDialog;
class QWidget;

namespace tessaly::ui {

struct FileFilter {
    QString description; // "Applications (*.exe)"
    QString patterns;    // "*.exe", several separated by ";"
};

// The chosen existing file; nullopt when the user cancelled or there is no display (logged).
std::optional<QString> pickOpenFile(QWidget* owner, const QString& title,
                                    const std::vector<FileFilter>& filters, const QString& startFolder);

// The chosen folder; OK is enabled only while the validator accepts the folder in view or selected.
std::optional<QString> pickFolder(QWidget* owner, const QString& title, const QString& startFolder,
                                  std::function<bool(const QString& folder)> validator = {});

// Called with each picker just before it shows (the test driver and tests act on it); null to stop.
void setPickerHook(std::function<void(QFileDialog&)> hook);

} // namespace tessaly::ui
