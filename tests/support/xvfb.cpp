/*
 * Runs an Xvfb server for the lifetime of an object. The constructor forks, gives the child the
 * write end of a pipe and reads back the display number that the server picked. Failures put a
 * reason in why_; pid_ is set only on success, and the destructor stops and reaps the server only
 * if it is positive.
 */
#include "testsupport/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly::testing {
namespace {

constexpr int startTimeoutMs = 30000;

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // "/a::/b" is tried as "/a", then an empty entry that is skipped, then "/b"; the last entry
    // has no colon and ends the loop.
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

Xvfb::Xvfb(int width, int height) {
    if (!onPath("Xvfb")) {
        why_ = "Xvfb is not installed (scripts/install-deps installs it)";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // dup2 onto the same descriptor would do nothing and leave close-on-exec set, so the flag
        // is cleared by hand; a real duplicate starts without it.
        if (fds[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(fds[1], 3);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<const char*> argv{"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                                      screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        why_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    std::string number;
    char c = 0;
    // "99\n" yields number "99" and display ":99". The parent has closed its write end, so a child
    // that dies causes end of file here instead of a full wait. The timeout applies to each byte,
    // not to the whole number.
    while (true) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, startTimeoutMs) != 1 || ::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        why_ = "Xvfb did not start";
        return;
    }
    pid_ = pid;
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

} // namespace tessaly::testing
