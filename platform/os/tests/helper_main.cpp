// os-test-helper <command> <fifo> <args...>: does one thing with a kernel service, reports on the fifo, and
// then waits to be killed (or ends, for the commands that only look).
//
//   hold-mutex NAME          owns the named mutex
//   hold-event NAME          holds the named event
//   event-exists NAME        reports "yes" or "no" and ends
//   stall-save PATH BYTES    writes the first half of BYTES in an atomic save of PATH
//   share PATH ACCESS SHARE  takes a share lock (r|w|rw, none|write|read|all); reports "held" or "violation"
//   session ANSWER           answers the session manager's query (yes|no), reports "registered" or "alone",
//                            serves its main context, and reports "ending" in its clean-up (ANSWER hang: the
//                            clean-up never finishes, within a grace of one second)

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include <fcntl.h>

#include "os/atomic_file.h"
#include "os/message_queue.h"
#include "os/named_event.h"
#include "os/named_mutex.h"
#include "os/session_end.h"
#include "os/share_lock.h"

using namespace tessaly::os;

namespace {

void report(const char* fifo, std::string_view text) {
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        _exit(3);
    const std::string line = std::string(text) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(3);
    ::close(fd);
}

[[noreturn]] void waitForever() {
    while (true)
        ::pause();
}

FileAccess access(std::string_view text) {
    return text == "r" ? FileAccess::Read : text == "w" ? FileAccess::Write : FileAccess::ReadWrite;
}

FileShare share(std::string_view text) {
    return text == "none"    ? FileShare::DenyNone
           : text == "write" ? FileShare::DenyWrite
           : text == "read"  ? FileShare::DenyRead
                             : FileShare::Exclusive;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string_view command = argv[1];
    const char* fifo = argv[2];
    if (command == "hold-mutex") {
        NamedMutex mutex(argv[3]);
        mutex.wait();
        report(fifo, "held");
        waitForever();
    }
    if (command == "hold-event") {
        NamedEvent event(argv[3]);
        report(fifo, event.alreadyExisted() ? "joined" : "created");
        waitForever();
    }
    if (command == "event-exists") {
        report(fifo, NamedEvent::exists(argv[3]) ? "yes" : "no");
        return 0;
    }
    if (command == "stall-save" && argc == 5) {
        const std::string_view bytes = argv[4];
        AtomicFile file(argv[3]);
        file.write(bytes.substr(0, bytes.size() / 2));
        report(fifo, "writing");
        waitForever();
    }
    if (command == "share" && argc == 6) {
        auto lock = ShareLock::tryAcquire(argv[3], access(argv[4]), share(argv[5]));
        report(fifo, lock ? "held" : "violation");
        waitForever();
    }
    if (command == "session") {
        const std::string answer = argv[3];
        SessionEnd session("tessaly-test-helper",
                           {[answer] { return answer == "yes"; },
                            [fifo, answer] {
                                report(fifo, "ending");
                                if (answer == "hang")
                                    waitForever();
                            }},
                           std::chrono::seconds(answer == "hang" ? 1 : 10));
        report(fifo, session.registered() ? "registered" : "alone");
        MessageQueue::current().run();
    }
    return 2;
}
