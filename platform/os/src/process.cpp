/*
 * Starts programs and looks for running ones by name. Both ways of starting build the same
 * null-terminated argument array: runAndWait blocks until the child ends and returns its exit
 * code, while startDetached hands the child to GLib and reports only failures to start. The search
 * walks /proc and compares the wanted name, without ".exe", with up to three names of each
 * process.
 */
#include "os/process.h"

#include <cerrno>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/error.h"

#include <glib.h>

extern char** environ;

namespace tessaly::os {

namespace fs = std::filesystem;

namespace {

// The pointers refer to the caller's strings, so argv must outlive the result and stay unchanged
// while it is used.
std::vector<char*> argumentVector(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty())
        throw OsError(E_INVALIDARG, "no program to start");
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string stripExe(std::string_view name) {
    // The length test keeps a bare ".exe" whole instead of turning it into an empty name.
    if (name.size() > 4 && g_ascii_strcasecmp(std::string(name.substr(name.size() - 4)).c_str(), ".exe") == 0)
        name.remove_suffix(4);
    return std::string(name);
}

// A file that can't be read gives an empty line. The wanted name is never empty, so a process that
// ends during the scan simply doesn't match here.
std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

int runAndWait(const std::vector<std::string>& argv, const fs::path& workingFolder) {
    auto args = argumentVector(argv);
    SpawnActions spawn;
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&spawn.actions, workingFolder.c_str());
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so rc and not errno goes into the exception.
    const int rc = posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
    if (rc != 0)
        throwErrno(rc, "cannot start " + argv.front());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throwErrno(errno, "cannot wait for " + argv.front());
    // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void startDetached(const std::vector<std::string>& argv, const fs::path& workingFolder) {
    auto args = argumentVector(argv);
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib sees to it that the child leaves no zombie, so no
    // pid is kept here.
    const auto flags =
        static_cast<GSpawnFlags>((argv.front().find('/') == std::string::npos ? G_SPAWN_SEARCH_PATH : 0) |
                                 G_SPAWN_STDIN_FROM_DEV_NULL);
    GError* error = nullptr;
    if (!g_spawn_async(workingFolder.empty() ? nullptr : workingFolder.c_str(), args.data(), nullptr, flags,
                       nullptr, nullptr, nullptr, &error)) {
        const std::string message = error->message;
        // A working folder that can't be entered is reported as "file not found" too, like a
        // missing program.
        const bool missing = error->domain == G_SPAWN_ERROR &&
                             (error->code == G_SPAWN_ERROR_NOENT || error->code == G_SPAWN_ERROR_CHDIR);
        g_error_free(error);
        throw OsError(missing ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL,
                      "cannot start " + argv.front() + ": " + message);
    }
}

namespace {

bool anyProcessNamed(std::string_view name, bool otherThanThis) {
    const std::string wanted = stripExe(name);
    if (wanted.empty())
        return false;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    // With the error code passed in, an unreadable /proc gives an empty range and the answer
    // false, not an exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || (otherThanThis && pid == self))
            continue;
        // The kernel's name is cut at 15 characters; the executable's and argv[0]'s are whole.
        if (wanted.size() <= 15 && firstLine(entry.path() / "comm") == wanted)
            return true;
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError).filename() == wanted && !linkError)
            return true;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string arg0;
        // Arguments in cmdline are separated by zero bytes, so reading up to the first one yields
        // argv[0].
        std::getline(cmdline, arg0, '\0');
        if (!arg0.empty() && fs::path(arg0).filename() == wanted)
            return true;
    }
    return false;
}

} // namespace

bool isProcessRunning(std::string_view name) {
    return anyProcessNamed(name, false);
}

bool isOtherProcessRunning(std::string_view name) {
    return anyProcessNamed(name, true);
}

} // namespace tessaly::os
