/*
 * Runs the current program a second time from a copy in a fresh temporary folder. The first
 * process makes the copy, waits for it and returns its exit code. The copy finds the marker
 * variable in its environment and gets nullopt, which tells its caller to go on with the real
 * work.
 */
#include "testsupport/private_copy.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tessaly::testing {

namespace {

constexpr const char* kCopy = "TESSALY_PRIVATE_COPY";

} // namespace

std::optional<int> runAsPrivateCopy(int argc, char** argv) {
    if (std::getenv(kCopy))
        return std::nullopt;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/private-copy-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("no folder for the private copy");
    const std::filesystem::path folder = pattern;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::string program = (folder / self.filename()).string();
    std::filesystem::copy_file(self, program);
    setenv(kCopy, "1", 1);
    const char* path = std::getenv("LD_LIBRARY_PATH");
    // The copy lies elsewhere, so the original's folder goes first in the library search path for
    // libraries kept beside it.
    setenv("LD_LIBRARY_PATH", (self.parent_path().string() + (path ? ":" + std::string(path) : "")).c_str(),
           1);
    std::vector<char*> args{program.data()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(program.c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    std::filesystem::remove_all(folder);
    // A signal is reported as shells do: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace tessaly::testing
