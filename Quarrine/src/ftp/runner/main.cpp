// quarrine-ftpd SETTINGS-FILE: runs the FTP engine alone until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "ftp/ftp_logger.h"
#include "ftp/server.h"
#include "runner_config.h"

namespace {

using namespace tessaly::ftp;

class StderrEventLog : public IEventLog {
public:
    void ReportEventLog(int type, int id, std::string_view source, std::string_view text) override {
        std::fprintf(stderr, "event type=%d id=%d source=%.*s: %.*s\n", type, id,
                     static_cast<int>(source.size()), source.data(), static_cast<int>(text.size()),
                     text.data());
    }
};

// Writes a small file whole under its final name.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    close(fd);
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SETTINGS-FILE\n", argv[0]);
        return 2;
    }
    runner::RunnerConfig config;
    try {
        config = runner::LoadRunnerConfig(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    StderrEventLog eventLog;
    CFTPLogger log(&eventLog);
    log.Open(config.logDefaultFolder.empty() ? std::string(".") : config.logDefaultFolder, config.settings);
    CQuarrine server(log, config.settings);
    for (const auto& u : config.users)
        server.Users().AddUser(u);
    server.Security().ipMode = config.ipMode;
    server.Security().extMode = config.extMode;
    if (config.ipAllowGiven || !config.ipExclude.empty())
        server.Security().Load(qvrFtpFilterType_ips, config.ipAllowGiven ? &config.ipAllow : nullptr,
                               &config.ipExclude);
    if (config.extAllowGiven || !config.extExclude.empty())
        server.Security().Load(qvrFtpFilterType_exts, config.extAllowGiven ? &config.extAllow : nullptr,
                               &config.extExclude);

    std::mutex handoffLock;
    server.SetSessionEndHandler([&](SessionEnd end) {
        std::lock_guard g(handoffLock);
        if (!config.handoffFile.empty()) {
            if (FILE* f = std::fopen(config.handoffFile.c_str(), "ae")) {
                const std::string instruction = end.command ? end.command->GetInstruction() : "";
                for (const auto& path : end.uploads)
                    std::fprintf(f, "%s\t%s\t%s\t%s\n", CauseName(end.cause), end.user.c_str(),
                                 instruction.c_str(), path.c_str());
                std::fclose(f);
            }
        }
        log.CheckSize(); // the hand-off is where the log rolls over
    });

    const HRESULT hr = server.Start();
    if (hr != S_OK) {
        std::fprintf(stderr, "cannot start the FTP server: 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    if (!config.portFile.empty() &&
        !WriteFileAtomically(config.portFile, std::to_string(server.GetListeningPort()) + "\n")) {
        std::fprintf(stderr, "cannot write %s\n", config.portFile.c_str());
        return 1;
    }
    std::fprintf(stdout, "listening on port %d\n", server.GetListeningPort());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.StopAllThreads();
    return 0;
}
