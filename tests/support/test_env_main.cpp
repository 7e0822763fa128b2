// tessaly-test-env: runs one test program in an environment of its own.
//
//   tessaly-test-env [--bus] [--artifacts FOLDER] -- program [args...]
//
// The program gets a fresh TESSALY_ROOT, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR below one private
// temporary folder. With --bus it also gets a private session bus (dbus-daemon --session) whose service
// folder is that XDG_DATA_HOME. With --artifacts, TESSALY_TEST_ARTIFACTS names FOLDER (created when missing),
// where the program leaves what outlives the run (screenshots). The bus, everything it started and the
// program share one process group, which is ended when the program ends; the folder is then removed (kept
// when TESSALY_KEEP_TEST_ROOT is set).
// In a sanitizer build every process of the run writes its reports below the folder, so that those of the
// servers the test started (whose output nobody reads) reach the test's output too, and fail the test. The
// thread sanitizer also reads the suppressions of tests/support/tsan.supp.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t g_program = -1;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tessaly-test-env: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

void forwardSignal(int sig) {
    if (g_program > 0)
        kill(g_program, sig);
}

std::string makePrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0)
        die("mkdir " + path);
    return path;
}

// Forks a child that joins process group `group` (0: a new group of its own) and dies with us.
pid_t spawn(const std::vector<std::string>& argv, pid_t group, int keepFd) {
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, group);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                close(fd);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "tessaly-test-env: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, group == 0 ? pid : group);
    return pid;
}

std::string readLine(int fd) {
    std::string line;
    char c;
    while (true) {
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    return line;
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die("waitpid");
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::fprintf(stderr, "tessaly-test-env: test program ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

void endGroup(pid_t group) {
    if (kill(-group, SIGTERM) != 0)
        return;
    for (int i = 0; i < 50; ++i) {
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        if (kill(-group, 0) != 0)
            return;
        usleep(20000);
    }
    kill(-group, SIGKILL);
    while (waitpid(-group, nullptr, 0) > 0) {
    }
}

// Adds name=value to a sanitizer's options variable; a value already given for name stays.
void addOption(const char* variable, const std::string& name, const std::string& value) {
    const char* given = std::getenv(variable);
    std::string options = given ? given : "";
    if (options.find(name + "=") != std::string::npos)
        return;
    if (!options.empty())
        options += ':';
    setenv(variable, (options + name + "=" + value).c_str(), 1);
}

// Has the sanitizer of that options variable write its reports to files prefix.<program>.<pid>.
void reportTo(const char* variable, const std::string& prefix) {
    addOption(variable, "log_path", prefix);
    addOption(variable, "log_exe_name", "1");
}

// Copies the reports of the folder to stderr; true when there was one.
bool showReports(const std::string& folder) {
    std::error_code ec;
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::cerr << "tessaly-test-env: sanitizer report " << entry.path().filename().string() << ":\n"
                  << std::ifstream(entry.path()).rdbuf();
        any = true;
    }
    return any;
}

} // namespace

int main(int argc, char** argv) {
    constexpr const char* usage =
        "usage: tessaly-test-env [--bus] [--artifacts FOLDER] -- program [args...]\n";
    bool bus = false;
    std::string artifacts;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--bus") == 0) {
            bus = true;
        } else if (std::strcmp(argv[i], "--artifacts") == 0 && i + 1 < argc) {
            artifacts = argv[++i];
        } else {
            std::fprintf(stderr, "%s", usage);
            return 125;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s", usage);
        return 125;
    }
    std::vector<std::string> program(argv + i + 1, argv + argc);

    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaly-test-XXXXXX";
    std::vector<char> templ(base.begin(), base.end());
    templ.push_back('\0');
    if (!mkdtemp(templ.data()))
        die("mkdtemp");
    const std::string top = templ.data();

    setenv("TESSALY_ROOT", makePrivateDir(top + "/root").c_str(), 1);
    setenv("XDG_DATA_HOME", makePrivateDir(top + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", makePrivateDir(top + "/run").c_str(), 1);
    setenv("TMPDIR", makePrivateDir(top + "/tmp").c_str(), 1);
    const std::string reports = makePrivateDir(top + "/sanitizer");
    reportTo("ASAN_OPTIONS", reports + "/asan");
    reportTo("UBSAN_OPTIONS", reports + "/ubsan");
    reportTo("TSAN_OPTIONS", reports + "/tsan");
    addOption("TSAN_OPTIONS", "suppressions", TESSALY_TSAN_SUPPRESSIONS);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("TESSALY_EVENTLOG");
    if (!artifacts.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(artifacts, ec);
        if (ec) {
            std::fprintf(stderr, "tessaly-test-env: cannot create %s: %s\n", artifacts.c_str(),
                         ec.message().c_str());
            return 125;
        }
        setenv("TESSALY_TEST_ARTIFACTS", artifacts.c_str(), 1);
    } else {
        unsetenv("TESSALY_TEST_ARTIFACTS");
    }

    pid_t group = 0;
    if (bus) {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe");
        const std::string address = "unix:path=" + top + "/run/bus";
        group = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                       "--print-address=" + std::to_string(fds[1])},
                      0, fds[1]);
        close(fds[1]);
        std::string printed = readLine(fds[0]);
        close(fds[0]);
        if (printed.empty()) {
            std::fprintf(stderr, "tessaly-test-env: the private session bus did not start\n");
            endGroup(group);
            return 125;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", printed.c_str(), 1);
    }

    struct sigaction sa {};
    sa.sa_handler = forwardSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    g_program = spawn(program, group, -1);
    if (group == 0)
        group = g_program;
    int rc = waitStatus(g_program);
    g_program = -1;
    endGroup(group);
    if (showReports(reports) && rc == 0)
        rc = 1;

    if (!std::getenv("TESSALY_KEEP_TEST_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    } else {
        std::fprintf(stderr, "tessaly-test-env: kept %s\n", top.c_str());
    }
    return rc;
}
