// Child processes for tests: started with an argument vector, output captured, always reaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessaly::testing {

struct ProcessResult {
    int exitCode = -1; // 128 + signal number when a signal ended it
    std::string out;
    std::string err;
    bool timedOut = false;
};

// A running child. Its standard output and error are pipes read by finish(); the destructor kills a child
// that is still running and reaps it.
class Subprocess {
public:
    explicit Subprocess(const std::vector<std::string>& argv);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Reads all output until the child exits or the timeout passes (then the child is killed). What readLine
    // took is not in it.
    ProcessResult finish(std::chrono::milliseconds timeout);
    // The next line of standard output, without its line feed, while the child runs; nullopt when the output
    // ends or the timeout passes first. Standard error is read meanwhile, so the child never blocks on it.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string partial_;
    std::string errSoFar_;
};

ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace tessaly::testing
