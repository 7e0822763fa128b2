// Named objects, saves and share locks between real processes: a helper holds or does something, reports it
// through a named pipe, and is killed with SIGKILL where the test needs a holder that dies.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/event.h"
#include "os/folders.h"
#include "os/named_event.h"
#include "os/named_mutex.h"
#include "os/share_lock.h"
#include "os/unique_fd.h"
#include "session_manager/session_manager.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;
using namespace tessaly::os;
using tessaly::testing::runProcess;
using tessaly::testing::Subprocess;
using namespace std::chrono_literals;

namespace {

// Gives each test its own folder and pipe. Tests wait for a helper's report before they act, so
// they know what state the helper has reached without sleeping.
class CrossProcess : public ::testing::Test {
protected:
    CrossProcess() : fifo_(temp_.path() / "report") {
        EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        // Opened for reading and writing: the open does not wait for a writer, and EOF never comes.
        reader_.reset(::open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
    }

    // os-test-helper <command> <fifo> <arguments...>
    std::vector<std::string> helper(std::vector<std::string> args) const {
        // The pipe goes in behind the command first and the program in front afterwards: {"share",
        // "f"} becomes {helper, "share", pipe, "f"}. The list must hold at least the command.
        args.insert(args.begin() + 1, fifo_.string());
        args.insert(args.begin(), OS_TEST_HELPER);
        return args;
    }

    // The next line a helper reported; empty when none came within a minute.
    std::string report() {
        std::string line;
        char c = 0;
        while (true) {
            // Reads a single byte at a time, so that a second line already in the pipe is left for
            // the next call. The minute counts anew for each byte.
            pollfd pfd{reader_.get(), POLLIN, 0};
            if (::poll(&pfd, 1, 60000) != 1 || ::read(reader_.get(), &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    // Waits for the end of the process after the signal, so the tests can go on to check what a
    // dead holder leaves behind.
    static void kill(Subprocess& child) {
        child.signal(SIGKILL);
        child.finish(60s);
    }

    PrivateTempFolder temp_;
    fs::path fifo_;
    UniqueFd reader_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A wait that ends as Abandoned still hands over the mutex, which is why it is released
// afterwards. The second wait returns Signaled, showing that the abandoned state is reported only
// once.
TEST_F(CrossProcess, MutexOfAKilledHolderIsAbandonedThenAcquired) {
    NamedMutex mutex("VarnoXBMutexXML");
    Subprocess holder(helper({"hold-mutex", "VarnoXBMutexXML"}));
    ASSERT_EQ(report(), "held");
    EXPECT_EQ(mutex.wait(0ms), WaitResult::TimedOut);
    kill(holder);
    EXPECT_EQ(mutex.wait(), WaitResult::Abandoned);
    mutex.release();
    EXPECT_EQ(mutex.wait(0ms), WaitResult::Signaled);
    mutex.release();
}

// The event lives as long as a process holds it. A separate process sees it while the child is
// alive, and after the kill both that helper and this process find it gone.
TEST_F(CrossProcess, EventHeldByAChildIsSeenByAThirdProcessAndGoesWithTheChild) {
    Subprocess holder(helper({"hold-event", "Tessaly"}));
    ASSERT_EQ(report(), "created");
    const auto seen = runProcess(helper({"event-exists", "Tessaly"}));
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(report(), "yes");
    kill(holder);
    runProcess(helper({"event-exists", "Tessaly"}));
    EXPECT_EQ(report(), "no");
    EXPECT_FALSE(NamedEvent::exists("Tessaly"));
}

// The helper reports "joined" where the first holder of a name reports "created".
TEST_F(CrossProcess, SecondHolderOfAnEventLearnsThatItExisted) {
    NamedEvent mine("CQVRPropertySheet");
    Subprocess other(helper({"hold-event", "CQVRPropertySheet"}));
    EXPECT_EQ(report(), "joined");
}

TEST_F(CrossProcess, SaveKilledInTheMiddleLeavesTheOldFileByteIdentical) {
    const fs::path data = temp_.path() / "XbTool.dat";
    std::string old;
    // Covers every byte value from 0 to 255, so a text conversion or a cut at a zero byte would
    // show in the comparison.
    for (int i = 0; i < 256; ++i)
        old += static_cast<char>(i);
    std::ofstream(data, std::ios::binary) << old;
    Subprocess saver(helper({"stall-save", data.string(), std::string(100000, 'n')}));
    // The kill must come after this report, when the save has begun but is not finished.
    ASSERT_EQ(report(), "writing");
    kill(saver);
    EXPECT_EQ(readFile(data), old);
}

TEST_F(CrossProcess, ShareModesHoldAcrossProcessesAndEndWithTheHolder) {
    const fs::path data = temp_.path() / "XbTool.dat";
    Subprocess writer(helper({"share", data.string(), "rw", "all"}));
    ASSERT_EQ(report(), "held");
    // The writer itself shares everything, but it already has write access, and that conflicts
    // with a reader who wants to deny writing.
    EXPECT_FALSE(ShareLock::tryAcquire(data, FileAccess::Read, FileShare::DenyWrite));
    kill(writer);
    ShareLock reader(data, FileAccess::Read, FileShare::DenyWrite);
    // Two readers that both deny writing get along; the writer started after them is the one
    // refused.
    Subprocess otherReader(helper({"share", data.string(), "r", "write"}));
    EXPECT_EQ(report(), "held");
    Subprocess otherWriter(helper({"share", data.string(), "rw", "all"}));
    EXPECT_EQ(report(), "violation");
}

// Without a session manager the helper reports "alone", and SIGTERM is then what starts the
// clean-up. An orderly end gives exit code 0.
TEST_F(CrossProcess, SigtermRunsTheCleanUpAndEndsTheProcess) {
    Subprocess program(helper({"session", "yes"}));
    ASSERT_EQ(report(), "alone");
    program.signal(SIGTERM);
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 0);
}

TEST_F(CrossProcess, CleanUpThatHangsIsCutShortAfterTheGracePeriod) {
    Subprocess program(helper({"session", "hang"}));
    ASSERT_EQ(report(), "alone");
    program.signal(SIGTERM);
    EXPECT_EQ(report(), "ending");
    // The shell's convention for death by signal: SIGALRM is 14 on Linux, so the code is 142.
    EXPECT_EQ(program.finish(60s).exitCode, 128 + SIGALRM);
}

using tessaly::testing::SessionManager;

// The manager exists before the helper starts, so the helper finds it and reports "registered". A
// refusal answers only the query; EndSession is carried out regardless, and its answer is a plain
// yes without a reason.
TEST_F(CrossProcess, SessionManagerHearsNotNowThenEndsTheSession) {
    SessionManager manager;
    Subprocess program(helper({"session", "no"}));
    ASSERT_EQ(report(), "registered");
    EXPECT_EQ(manager.registeredApp(), "tessaly-test-helper");
    manager.emit("QueryEndSession");
    EXPECT_EQ(manager.response(), std::make_pair(false, std::string("not now")));
    manager.emit("EndSession");
    EXPECT_EQ(manager.response(), std::make_pair(true, std::string()));
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 0);
}

TEST_F(CrossProcess, SessionManagerHearsYesWhenTheProgramAgrees) {
    SessionManager manager;
    Subprocess program(helper({"session", "yes"}));
    ASSERT_EQ(report(), "registered");
    manager.emit("QueryEndSession");
    EXPECT_EQ(manager.response(), std::make_pair(true, std::string()));
}

// The clean-up hangs and is cut short, so no answer may ever be sent. This is checked after the
// process has ended, when none can still be on its way.
TEST_F(CrossProcess, SessionManagerHearsOfTheEndOnlyOnceTheCleanUpIsDone) {
    SessionManager manager;
    Subprocess program(helper({"session", "hang"}));
    ASSERT_EQ(report(), "registered");
    manager.emit("EndSession");
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 128 + SIGALRM);
    EXPECT_FALSE(manager.answered());
}

} // namespace
