// The main of Pellwick's tests: the program runs as a copy of itself in a private folder, so that the
// casperon.config the tests write beside it is theirs alone while other tests run from the build's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "os/folders.h"

namespace {

constexpr const char* kCopied = "PELLWICK_TEST_COPY";

int RunCopy(int argc, char** argv) {
    const tessaly::os::PrivateTempFolder folder;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path copy = folder.path() / self.filename();
    std::filesystem::copy_file(self, copy);
    setenv(kCopied, "1", 1);
    // The copy finds the build's libraries through the library path rather than its own folder.
    const char* path = std::getenv("LD_LIBRARY_PATH");
    setenv("LD_LIBRARY_PATH", (self.parent_path().string() + (path ? ":" + std::string(path) : "")).c_str(),
           1);
    std::string program = copy.string();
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv(kCopied))
        return RunCopy(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
