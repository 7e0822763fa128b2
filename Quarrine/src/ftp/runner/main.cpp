// quarrine-ftpd [SETTINGS-FILE] [--service SERVICE.xml]: runs the FTP engine alone until SIGTERM or SIGINT.
// The settings are taken in layers: the engine's defaults, the FTP log settings of the program's settings
// file (quarrine-ftpd.config beside the program), the keys of SETTINGS-FILE, then the port, flags, accounts
// and filters of the service element. Without arguments the service element is read from ftpservice.xml in
// the data folder when that file is there.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/bstr.h"
#include "framework/folders.h"
#include "ftp/document_settings_source.h"
#include "ftp/ftp_log_config.h"
#include "ftp/ftp_logger.h"
#include "ftp/platform_event_log.h"
#include "ftp/server.h"
#include "runner_config.h"

namespace {

using namespace tessaly::ftp;

constexpr const char* kDefaultServiceFile = "ftpservice.xml";

struct Arguments {
    std::string settingsFile;
    std::string serviceFile;
    bool defaults = false; // no argument at all
};

// Each option can be given once: a second settings file, a second --service or an unknown option
// ends in nullopt. So does a --service in last place, which has no value to take and starts with a
// dash. For "a.conf --service s.xml", i = 1 fills settingsFile and i = 2 consumes the other two
// words.
std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments a;
    a.defaults = argc == 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--service" && i + 1 < argc && a.serviceFile.empty())
            a.serviceFile = argv[++i];
        else if (!arg.starts_with("-") && a.settingsFile.empty())
            a.settingsFile = argv[i];
        else
            return std::nullopt;
    }
    return a;
}

// Writes a small file whole under its final name.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    // The text goes to a sibling name first and is synced there, so the rename swaps in a finished
    // file: a reader of path sees the previous content or the whole new one.
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure and is not continued, which is why this suits only small
    // texts.
    const bool ok =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    close(fd);
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return std::nullopt;
    std::string text;
    // ch stays an int so that a 0xFF byte is not taken for EOF; ferror then tells a read error
    // from the real end. An empty file gives an empty string, not nullopt.
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        text += static_cast<char>(ch);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? std::nullopt : std::optional<std::string>(text);
}

// The FTP root that the accounts' folders live in, created for this user when missing.
void EnsureFtpRoot() {
    const std::string root = QVR::GetFtpRootFolder();
    // A folder that is already there counts as success, so its access is granted again.
    if (!root.empty() && (mkdir(root.c_str(), 0700) == 0 || errno == EEXIST))
        QVR::GrantDataFolderAccess(root);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> args = ParseArguments(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: %s [SETTINGS-FILE] [--service SERVICE.xml]\n", argv[0]);
        return 2;
    }
    runner::RunnerConfig config;
    // Runs before the settings file is applied, so that keys in that file override the log
    // settings read here.
    ReadFtpLogSettings(ProgramConfigPath(), config.settings);
    try {
        if (!args->settingsFile.empty())
            runner::LoadRunnerConfig(args->settingsFile, config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::string serviceFile = args->serviceFile;
    std::optional<std::string> serviceXml;
    if (args->defaults) {
        EnsureFtpRoot();
        const std::string dataFolder = QVR::GetDataFolder();
        // Without the default file the engine starts with no service element; one that exists but
        // cannot be read ends the run with status 2, as an unreadable file named by --service
        // does.
        if (!dataFolder.empty() && access((dataFolder + "/" + kDefaultServiceFile).c_str(), F_OK) == 0)
            serviceFile = dataFolder + "/" + kDefaultServiceFile;
    }
    if (!serviceFile.empty() && !(serviceXml = ReadWholeFile(serviceFile))) {
        std::fprintf(stderr, "%s: cannot be read\n", serviceFile.c_str());
        return 2;
    }
    // Blocked before the server starts, so that threads created from here on inherit the mask. The
    // signals then stay pending until sigwait takes them instead of ending the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    PlatformEventLog eventLog;
    CFTPLogger log(&eventLog);
    std::string logFolder = config.logDefaultFolder.empty() ? QVR::GetDataFolder() : config.logDefaultFolder;
    log.Open(logFolder.empty() ? std::string(".") : logFolder, config.settings);
    CQuarrine server(log, config.settings);
    // The accounts and filters of the settings file are the lower layer, so they go in before the
    // service element sets the same parts.
    for (const auto& u : config.users)
        server.Users().AddUser(u);
    server.Security().ipMode = config.ipMode;
    server.Security().extMode = config.extMode;
    // A null allow list says that none was given. With neither allow nor exclude entries, Load is
    // not called at all.
    if (config.ipAllowGiven || !config.ipExclude.empty())
        server.Security().Load(qvrFtpFilterType_ips, config.ipAllowGiven ? &config.ipAllow : nullptr,
                               &config.ipExclude);
    if (config.extAllowGiven || !config.extExclude.empty())
        server.Security().Load(qvrFtpFilterType_exts, config.extAllowGiven ? &config.extAllow : nullptr,
                               &config.extExclude);
    if (serviceXml) {
        DocumentSettingsSource source(tessaly::com::toUtf16(*serviceXml), log);
        const HRESULT hr = ReadFtpServiceNode(source, server);
        if (FAILED(hr)) {
            log.Log("ReadFtpServiceNode() - Failed 0x%lx",
                    static_cast<unsigned long>(static_cast<unsigned>(hr)));
            std::fprintf(stderr, "%s: the service settings cannot be loaded: 0x%08x\n", serviceFile.c_str(),
                         static_cast<unsigned>(hr));
            return 2;
        }
    }

    // Sessions end on their own threads, possibly several at once; the lock keeps the lines of one
    // session together and lets one size check run at a time. The handler is set before Start so
    // that no session can end without it.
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
    // Success codes other than S_OK, such as S_FALSE, also count as a failed start.
    if (hr != S_OK) {
        std::fprintf(stderr, "cannot start the FTP server: 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The file is written before the line on stdout, so whoever waits for that line finds the port
    // file in place.
    if (!config.portFile.empty() &&
        !WriteFileAtomically(config.portFile, std::to_string(server.GetListeningPort()) + "\n")) {
        std::fprintf(stderr, "cannot write %s\n", config.portFile.c_str());
        return 1;
    }
    std::fprintf(stdout, "listening on port %d\n", server.GetListeningPort());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    // The hand-off handler refers to handoffLock, config and log, so the server is told to stop
    // while these locals still exist.
    server.StopAllThreads();
    return 0;
}
