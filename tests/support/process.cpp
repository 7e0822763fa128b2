/*
 * Runs a child program and captures its standard output and error through two pipes. A caller may
 * take lines with readLine while the child runs, then calls finish for the rest and the exit code;
 * runProcess starts and finishes in one call. Bytes read but not yet handed out wait in partial_
 * and errSoFar_, which finish puts first in its result. The destructor kills and reaps a child
 * that finish has not reaped.
 */
#include "testsupport/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly::testing {

namespace {

int decode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv) {
    if (argv.empty())
        throw std::invalid_argument("Subprocess: empty argument vector");
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<char*> args;
    // Built before the fork, because the child of a multithreaded program may only make
    // async-signal-safe calls, and allocation is not one.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // dup2 leaves the new descriptor without close-on-exec, so the program keeps these two
        // while the original pipe ends close at execvp.
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would not see end of file after the child
    // exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

Subprocess::~Subprocess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

void Subprocess::signal(int sig) const {
    if (pid_ > 0)
        kill(pid_, sig);
}

// Returns a line without its newline, or nullopt on timeout or end of output. An unfinished last
// line stays in partial_ for finish.
std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const auto end = partial_.find('\n'); end != std::string::npos) {
            std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0)
            return std::nullopt;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int n = poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        char buf[4096];
        // Standard error is drained as well, or a child that fills that pipe would block before
        // writing the awaited line.
        if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(err_, buf, sizeof buf);
            if (got > 0) {
                errSoFar_.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0) {
                close(err_);
                err_ = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(out_, buf, sizeof buf);
            if (got > 0)
                partial_.append(buf, static_cast<std::size_t>(got));
            else if (got == 0)
                return std::nullopt;
        }
    }
}

ProcessResult Subprocess::finish(std::chrono::milliseconds timeout) {
    ProcessResult result;
    result.out = std::move(partial_);
    result.err = std::move(errSoFar_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (out_ >= 0) + (err_ >= 0);
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // After the kill the loop stops reading, so the result holds what had arrived by then; the
        // child is still reaped below.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so an ended stream drops out while the other is
                // read on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as reaped, so that signal and the destructor cannot hit another process that
    // was given the same id.
    pid_ = -1;
    result.exitCode = decode(status);
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Subprocess child(argv);
    return child.finish(timeout);
}

} // namespace tessaly::testing
