// The scan receiving service as the program runs it, for the upload benchmark: Casperon and Quarrine on a
// private session bus of the benchmark's own (with a data root of its own), Quarrine started through
// Casperon's FTP receive service, and a sink of this process advised on the service's events, so that each
// event crosses the bus from Quarrine's client threads to Casperon and on to this process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace bench {

class RunningProgram {
public:
    // The FTP root gets a folder "up" with one sub-folder per client; the anonymous account may upload,
    // download and create folders there; the certificate and key make FTPS possible.
    RunningProgram(const std::filesystem::path& certificate, const std::filesystem::path& key, int clients);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t Pid() const { return pid_; }
    int Port() const { return port_; }
    void ClearUploads();
    // The service events this process received.
    long Events() const;
    // Serves this thread's apartment until done answers true.
    static void ServeUntil(const std::atomic<bool>& done);
    // Serves this thread's apartment until no event has come for half a second.
    void Settle();

private:
    int port_ = 0;
    pid_t pid_ = 0;
    std::filesystem::path uploads_;
};

} // namespace bench
