// Programs, the desktop opener and the file manager, with real processes: a stand-in xdg-open on PATH that
// reports its arguments through a named pipe, and a file manager service on the test's private bus.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"
#include "os/folders.h"
#include "os/process.h"
#include "os/shell.h"
#include "os/unique_fd.h"
#include "testsupport/file_manager.h"

namespace fs = std::filesystem;
using namespace tessaly::os;
using namespace std::chrono_literals;

namespace {

// A program that writes its arguments, one per line, and "." to the pipe named by $REPORT_PIPE.
constexpr const char* kReporter = "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo .; } > \"$REPORT_PIPE\"\n";

// Puts a private folder at the front of PATH in which xdg-open and reporter are the same script,
// so whatever the code under test starts reports its arguments through a named pipe that
// reported() reads. temp_ is declared first because bin_ and pipe_ are built from it.
class Shell : public ::testing::Test {
protected:
    Shell() : bin_(temp_.path() / "bin"), pipe_(temp_.path() / "report") {
        fs::create_directory(bin_);
        writeProgram(bin_ / "xdg-open");
        writeProgram(bin_ / "reporter");
        EXPECT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
        // Opened for reading and writing, the pipe does not block waiting for a writer, and it
        // gives no end of file between two reporters because this descriptor counts as a writer
        // too. O_CLOEXEC keeps it out of the started programs.
        reader_.reset(::open(pipe_.c_str(), O_RDWR | O_CLOEXEC));
        ::setenv("REPORT_PIPE", pipe_.c_str(), 1);
        // Copied into a string, since the pointer from getenv may not survive the setenv below.
        // The old value stays behind bin_ so that sh and the other tools are still found.
        savedPath_ = std::getenv("PATH");
        ::setenv("PATH", (bin_.string() + ":" + savedPath_).c_str(), 1);
    }
    ~Shell() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    static void writeProgram(const fs::path& path) {
        // The temporary stream closes at the end of the statement; a script still open for writing
        // could not be executed. A new file has no execute permission, hence the next step.
        std::ofstream(path) << kReporter;
        fs::permissions(path, fs::perms(0700));
    }

    // The arguments a reporter wrote; empty when none wrote within a minute.
    std::vector<std::string> reported() {
        // Collects bytes into the last line until a line holding only "." ends the report: "a
        // b\nc\n.\n" gives {"a b", "c"}. A program without arguments gives {""}, as printf then
        // prints one empty line, while {} means that nothing complete came. An argument that is
        // itself "." would end the report early.
        std::vector<std::string> lines(1);
        char c = 0;
        while (true) {
            pollfd pfd{reader_.get(), POLLIN, 0};
            // Reading single bytes leaves the next report untouched in the pipe. The minute
            // applies to each byte, not to the whole report.
            if (::poll(&pfd, 1, 60000) != 1 || ::read(reader_.get(), &c, 1) != 1)
                return {};
            if (c != '\n') {
                lines.back() += c;
            } else if (lines.back() == ".") {
                lines.pop_back();
                return lines;
            } else {
                lines.emplace_back();
            }
        }
    }

    // Nothing is escaped here, so a path with a space needs its escaped form from the caller, as
    // in the last test.
    static std::string uri(const fs::path& path) { return "file://" + path.string(); }

    PrivateTempFolder temp_;
    fs::path bin_;
    fs::path pipe_;
    UniqueFd reader_;
    std::string savedPath_;
};

// A program killed by a signal answers 128 plus the signal number, so kill -9 gives 137. The case
// with a b;$(x) succeeds only if the argument arrives whole and no shell expands it.
TEST_F(Shell, RunAndWaitAnswersTheExitCode) {
    const struct {
        std::vector<std::string> argv;
        int code;
    } cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -9 $$"}, 128 + 9},
        {{"sh", "-c", "test \"$1\" = 'a b;$(x)'", "sh", "a b;$(x)"}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runAndWait(c.argv), c.code) << c.argv.back();
    // The second argument is the working folder of the program, which compares its own pwd with
    // it.
    EXPECT_EQ(runAndWait({"sh", "-c", "test \"$(pwd)\" = \"$1\"", "sh", temp_.path().string()}, temp_.path()),
              0);
}

TEST_F(Shell, ProgramsThatCannotStartFail) {
    EXPECT_THROW(runAndWait({"no-such-program-of-tessaly"}), OsError);
    EXPECT_THROW(runAndWait({}), OsError);
    // Even a detached start must report a missing program to its caller, not lose the error in the
    // child.
    EXPECT_THROW(startDetached({"no-such-program-of-tessaly"}), OsError);
    EXPECT_THROW(startDetached({(temp_.path() / "missing").string()}), OsError);
}

TEST_F(Shell, DetachedProgramGetsItsArgumentsVerbatim) {
    startDetached({"reporter", "two words", "--option", "$HOME", "a;b"});
    EXPECT_EQ(reported(), (std::vector<std::string>{"two words", "--option", "$HOME", "a;b"}));
}

TEST_F(Shell, OpenerGetsUrlsAsTheyAreAndPathsAsFileUris) {
    openWithDesktop("http://192.0.2.10/copier_xml.html");
    EXPECT_EQ(reported(), std::vector<std::string>{"http://192.0.2.10/copier_xml.html"});
    const fs::path cwd = fs::current_path();
    // A relative name that looks like an option must reach the opener as an absolute file URI, so
    // xdg-open cannot take it for a switch. The working folder belongs to the whole process and is
    // put back before the check.
    fs::current_path(temp_.path());
    openWithDesktop("-n");
    fs::current_path(cwd);
    EXPECT_EQ(reported(), std::vector<std::string>{uri(temp_.path() / "-n")});
    EXPECT_THROW(openWithDesktop(""), OsError);
}

TEST_F(Shell, VerbsAreMappedOrRefused) {
    const fs::path document = temp_.path() / "scan.pdf";
    std::ofstream(document) << "%PDF";
    shellExecute("open", document);
    EXPECT_EQ(reported(), std::vector<std::string>{uri(document)});
    // An empty verb on a program runs it, and the parameter text is split with quotes respected:
    // one 'two three' becomes two arguments.
    shellExecute("", bin_ / "reporter", "one 'two three'");
    EXPECT_EQ(reported(), (std::vector<std::string>{"one", "two three"}));
    shellExecute("explore", temp_.path());
    EXPECT_EQ(reported(), std::vector<std::string>{uri(temp_.path())});

    // Each refusal has its own code: a verb without a handler, explore on something that is no
    // folder, and parameters with an unclosed quote.
    const struct {
        const char* verb;
        fs::path file;
        const char* parameters;
        HRESULT hr;
    } refused[] = {
        {"print", document, "", HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)},
        {"runas", bin_ / "reporter", "", HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)},
        {"explore", document, "", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"open", bin_ / "reporter", "'unbalanced", E_INVALIDARG},
    };
    for (const auto& r : refused) {
        try {
            shellExecute(r.verb, r.file, r.parameters);
            // Records the failure and goes on with the next row, where FAIL() would leave the
            // test.
            ADD_FAILURE() << r.verb << " " << r.file;
        } catch (const OsError& e) {
            EXPECT_EQ(e.hresult(), r.hr) << r.verb << " " << r.file;
        }
    }
}

TEST_F(Shell, ProcessPresenceByName) {
    EXPECT_TRUE(isProcessRunning("os-shell"));
    // A trailing .exe is ignored in the comparison, while an empty name matches nothing.
    EXPECT_TRUE(isProcessRunning("os-shell.exe"));
    EXPECT_FALSE(isProcessRunning("no-such-program-of-tessaly"));
    EXPECT_FALSE(isProcessRunning(""));
}

TEST_F(Shell, TheCallingProcessIsNoOtherProcess) {
    // A name of this process alone (other runs of this test may be about on the machine).
    char saved[16] = {};
    prctl(PR_GET_NAME, saved);
    // The kernel keeps 15 characters of a name; "tsl-" plus a process id of up to seven digits
    // takes 11 at most, so nothing is cut off.
    const std::string unique = "tsl-" + std::to_string(::getpid());
    prctl(PR_SET_NAME, unique.c_str());
    EXPECT_TRUE(isProcessRunning(unique));
    EXPECT_FALSE(isOtherProcessRunning(unique));
    prctl(PR_SET_NAME, saved);
}

TEST_F(Shell, ShowInFolderFallsBackToOpeningTheFolder) {
    const fs::path file = temp_.path() / "scan 1.pdf";
    showInFolder(file);
    // With no file manager service on the bus, the opener gets the folder, not the file.
    EXPECT_EQ(reported(), std::vector<std::string>{uri(temp_.path())});
}

TEST_F(Shell, ShowInFolderAsksTheFileManager) {
    tessaly::testing::FileManager manager;
    const fs::path file = temp_.path() / "scan 1.pdf";
    showInFolder(file);
    // The space in the file name must arrive percent-encoded, as the service takes URIs.
    EXPECT_EQ(manager.shown(), std::vector<std::string>{uri(temp_.path() / "scan%201.pdf")});
}

} // namespace
