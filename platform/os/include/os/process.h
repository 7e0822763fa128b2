// Programs started with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::os {

// Runs the program (argv[0], looked up in PATH when it holds no "/") and waits for its end. Answers its exit
// code, 128 + the signal number when a signal ended it. Throws OsError when it cannot be started.
int runAndWait(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {});

// Starts the program without waiting for it; nothing is left to reap. Throws OsError when it cannot be
// started.
void startDetached(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {});

// Whether a process of that program name runs (a trailing ".exe" of `name` is ignored).
bool isProcessRunning(std::string_view name);
// The same, for processes other than the calling one.
bool isOtherProcessRunning(std::string_view name);

} // namespace tessaly::os
