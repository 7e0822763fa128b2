/*
 * Creates a named Linux network namespace for a test through the ip tool and deletes it on
 * destruction. The ip and exec methods run child processes against or inside the namespace and
 * throw on a nonzero exit, while enter moves the calling thread itself into it.
 */
#include "testsupport/netns.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "testsupport/process.h"

namespace tessaly::net::testing {

namespace {

// Combined with the process id in the name, this keeps apart the namespaces of one process and
// those of test programs running at once.
std::atomic<int> counter{0};

void runOrThrow(const std::vector<std::string>& argv) {
    auto result = tessaly::testing::runProcess(argv, std::chrono::seconds(30));
    if (result.exitCode != 0)
        throw std::runtime_error(argv.front() + " " + (argv.size() > 1 ? argv[1] : "") +
                                 " failed: " + result.err);
}

} // namespace

NetworkNamespace::NetworkNamespace()
    : name_("tessaly-net-" + std::to_string(getpid()) + "-" + std::to_string(counter++)) {
    runOrThrow({"ip", "netns", "add", name_});
    ip({"link", "set", "lo", "up"});
}

NetworkNamespace::~NetworkNamespace() {
    // The exit code is ignored, since runOrThrow would throw out of a destructor and end the
    // program.
    tessaly::testing::runProcess({"ip", "netns", "del", name_}, std::chrono::seconds(30));
}

void NetworkNamespace::ip(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ip", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    runOrThrow(argv);
}

void NetworkNamespace::exec(const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    runOrThrow(full);
}

// setns moves only the calling thread; other running threads and sockets already open stay in
// their old namespace.
void NetworkNamespace::enter() const {
    const int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the namespace " + name_ + ": " + std::strerror(errno));
    const int entered = setns(fd, CLONE_NEWNET);
    close(fd);
    if (entered != 0)
        throw std::runtime_error("cannot enter the namespace " + name_ + ": " + std::strerror(errno));
}

} // namespace tessaly::net::testing
