// The desktop's shell: documents and URLs opened with their handlers, files shown in their folder, and the
// verbs of shell execution.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessaly::os {

// Opens a URL (anything with a scheme) or a document or folder path with the desktop's handler (xdg-open).
void openWithDesktop(std::string_view target);

// Shows the file selected in the file manager (org.freedesktop.FileManager1.ShowItems on the session bus);
// where no file manager answers, opens the file's folder instead.
void showInFolder(const std::filesystem::path& file);

// Shell execution of `file` with a verb: "open" (or empty) starts an executable file with `parameters`
// (split like a shell's words, without a shell) and opens anything else with the desktop's handler;
// "explore" opens a folder. Other verbs have no handler here: OsError with ERROR_NO_ASSOCIATION.
void shellExecute(std::string_view verb, const std::filesystem::path& file, std::string_view parameters = {},
                  const std::filesystem::path& workingFolder = {});

} // namespace tessaly::os
