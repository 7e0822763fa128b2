// One 1 GiB upload, and ten clients uploading 200 files of 1 MiB each at once, plain and over TLS, against
// the FTP engine (its standalone runner) and vsftpd configured alike; the ten clients also against the
// program (Quarrine started through Casperon's FTP receive service, whose events this process receives),
// with its ratio to the standalone runner at the end. Python's ftplib is the client
// (curl 7.88 waits a second before some passive connections when the server answers PASV quickly). Reports
// throughput and the peak resident memory of the server with all its processes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "program_server.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;
using tessaly::testing::Subprocess;

namespace {

constexpr std::uint64_t kBigFile = 1ull << 30;
// The clients together send 10 x 200 files of 1 MiB, 2000 MiB in a run, about twice the single big
// upload.
constexpr int kClients = 10;
constexpr int kFilesPerClient = 200;
constexpr std::uint64_t kSmallFile = 1ull << 20;

// The client: Python's ftplib, one control connection per process, files uploaded one after the other.
constexpr const char* kClientScript = R"(
import ftplib, os, ssl, sys
port, mode, folder, files = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
if mode == 'tls':
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ftp = ftplib.FTP_TLS(context=ctx, timeout=60)
else:
    ftp = ftplib.FTP(timeout=60)
ftp.connect('127.0.0.1', port)
ftp.login('anonymous', '')
if mode == 'tls':
    ftp.prot_p()
ftp.cwd(folder)
for path in files:
    with open(path, 'rb') as f:
        ftp.storbinary('STOR ' + os.path.basename(path), f, blocksize=262144)
ftp.quit()
)";

// The benchmark's own folder: sources, server roots, certificate; removed at exit.
struct Workspace {
    fs::path root;
    fs::path big;
    std::vector<std::string> small;
    fs::path cert, key, client;

    // Makes everything the servers and clients read, so that no run has to generate data while it
    // is being timed.
    Workspace() {
        std::string t = (fs::temp_directory_path() / "ftp-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, and
        // root is taken from it only afterwards.
        if (mkdtemp(t.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = t;
        fs::create_directories(root / "src");
        big = root / "src" / "big.bin";
        // Seed 1 for the big file and 100 to 299 for the small ones: the contents differ from file
        // to file but stay the same from one start of the benchmark to the next.
        WriteRandom(big, kBigFile, 1);
        for (int i = 0; i < kFilesPerClient; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.bin", i);
            small.push_back((root / "src" / name).string());
            WriteRandom(small.back(), kSmallFile, 100 + static_cast<unsigned>(i));
        }
        client = root / "client.py";
        std::ofstream(client) << kClientScript;
        cert = root / "cert.pem";
        key = root / "key.pem";
        // A self-signed certificate, which the client script accepts because it turns verification
        // off. The key has no passphrase (-nodes), so the servers can read it unattended.
        auto r = tessaly::testing::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                               "-keyout", key.string(), "-out", cert.string(), "-days", "2",
                                               "-subj", "/CN=127.0.0.1"});
        if (r.exitCode != 0)
            throw std::runtime_error("openssl req failed: " + r.err);
    }
    ~Workspace() {
        // The error_code form keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Writes in blocks of 65536 words of 8 bytes, 512 KiB: a 1 MiB file takes two blocks, the 1
    // GiB file 2048. The min cuts the last block when the size is no multiple of that.
    static void WriteRandom(const fs::path& path, std::uint64_t size, unsigned seed) {
        std::mt19937_64 gen(seed);
        std::vector<std::uint64_t> block(1 << 16);
        std::ofstream f(path, std::ios::binary);
        for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
            for (auto& w : block)
                w = gen();
            f.write(reinterpret_cast<const char*>(block.data()),
                    static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - done)));
        }
    }
};

// Built at first use, which comes while a server is being set up and so before any clock starts;
// later runs share the same files, and static destruction removes them at exit.
Workspace& Work() {
    static Workspace w;
    return w;
}

// Resident memory of a process and all its descendants, in KiB.
long TreeRss(pid_t top) {
    long total = 0;
    // The list grows during the walk over /proc: a process joins it when its parent is already
    // there, so grandchildren are found through the children added before them.
    std::vector<pid_t> tree{top};
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Process folders have names made of digits alone; entries such as "self" or "meminfo" are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold spaces or a ")", so the
        // fields are read from behind the last one: "812 (my prog) S 77 ..." gives state S and
        // parent 77.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state;
        int ppid;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            for (size_t i = 0; i < tree.size(); ++i)
                if (tree[i] == ppid) {
                    tree.push_back(static_cast<pid_t>(std::stoi(name)));
                    break;
                }
    }
    for (pid_t p : tree) {
        // A process that has ended since the walk has no status file any more; nothing is read and
        // it adds 0. Pages shared between processes count once for each of them in this sum.
        std::ifstream status("/proc/" + std::to_string(p) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                total += std::atol(line.c_str() + 6);
    }
    return total;
}

// Watches a server's memory from a thread of its own for as long as the object lives. It looks
// about every 20 ms, so a shorter peak can pass unseen.
class PeakSampler {
public:
    explicit PeakSampler(pid_t pid)
        : pid_(pid), thread_([this] {
              while (!stop_) {
                  // Only this thread writes peak_, so a separate load and store lose nothing; the
                  // atomic is there for Peak(), which is called from another thread while sampling
                  // goes on.
                  peak_ = std::max(peak_.load(), TreeRss(pid_));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // The flag must be set before the join, or the loop would never end. The wait lasts at most
    // one scan and one sleep, and the callers have taken their time by then.
    ~PeakSampler() {
        stop_ = true;
        thread_.join();
    }
    long Peak() const { return peak_; }

private:
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    // Declared last on purpose: members are initialised in this order, and the thread starts
    // reading pid_, stop_ and peak_ as soon as it is made.
    std::thread thread_;
};

// A loopback port that is free now.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets bind pick a free one; getsockname then writes the pick into
    // the same structure, in network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(a.sin_port);
}

enum class Server { Tessaly, Vsftpd };

// A server on a loopback port with an upload folder "up" that has one sub-folder per client.
class RunningServer {
public:
    // Builds a fresh folder, writes the configuration, starts the server and returns only when it
    // answers, so that start-up time stays out of the measurement.
    explicit RunningServer(Server kind) : port_(FreePort()) {
        const int port = port_;
        Workspace& w = Work();
        base_ = w.root / (kind == Server::Tessaly ? "tessaly" : "vsftpd");
        fs::remove_all(base_);
        fs::create_directories(base_ / "root" / "up");
        for (int c = 0; c < kClients; ++c)
            fs::create_directories(base_ / "root" / "up" / ("c" + std::to_string(c)));
        const fs::path conf = base_ / "server.conf";
        std::ofstream f(conf);
        if (kind == Server::Tessaly) {
            // Alike vsftpd's: anonymous upload, loopback, no transfer log.
            f << "listen_address = 127.0.0.1\nport = " << port << "\nmax_clients = 200\n"
              << "pasv_min_port = 30000\npasv_max_port = 30100\n"
              << "certificate = " << w.cert.string() << "\nprivatekey = " << w.key.string() << "\n"
              << "log_enabled = false\nuser = anonymous|\n"
              << "directory = anonymous|" << (base_ / "root").string() << "|/|upload,download,createdir\n";
            // The close flushes the text to disk; the server reads the file as soon as it starts.
            f.close();
            server_ = std::make_unique<Subprocess>(std::vector<std::string>{QUARRINE_FTPD, conf.string()});
        } else {
            passwd* ftp = getpwnam("ftp");
            if (ftp == nullptr || geteuid() != 0)
                throw std::runtime_error("vsftpd needs root and the ftp user");
            // vsftpd refuses an anonymous session whose root folder is writable. The root is
            // therefore read-only, and uploads go to "up", which belongs to the ftp user.
            fs::permissions(base_ / "root", fs::perms(0555));
            for (const auto& e : fs::recursive_directory_iterator(base_ / "root" / "up"))
                chown(e.path().c_str(), ftp->pw_uid, ftp->pw_gid);
            // The recursive walk above visits what lies inside "up" but not "up" itself.
            chown((base_ / "root" / "up").c_str(), ftp->pw_uid, ftp->pw_gid);
            // vsftpd confines its unprivileged processes to an empty folder, which has to exist
            // before it starts.
            fs::create_directories("/var/run/vsftpd/empty");
            f << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port << "\nbackground=NO\n"
              << "anonymous_enable=YES\nanon_root=" << (base_ / "root").string() << "\nwrite_enable=YES\n"
              << "anon_upload_enable=YES\nno_anon_password=YES\nlocal_enable=NO\npasv_enable=YES\n"
              << "pasv_address=127.0.0.1\npasv_min_port=30000\npasv_max_port=30100\nseccomp_sandbox=NO\n"
              << "max_clients=200\nmax_per_ip=200\nxferlog_enable=NO\nssl_enable=YES\nallow_anon_ssl=YES\n"
              << "force_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\nrsa_cert_file=" << w.cert.string()
              << "\nrsa_private_key_file=" << w.key.string() << "\nrequire_ssl_reuse=NO\nssl_ciphers=HIGH\n";
            f.close();
            server_ =
                std::make_unique<Subprocess>(std::vector<std::string>{"/usr/sbin/vsftpd", conf.string()});
        }
        // Ready when it answers.
        for (int i = 0; i < 200; ++i) {
            // A logged-in listing of "up/" proves more than an open port: the account and the
            // folder work too. 200 tries with pauses of 25 ms wait at least 5 seconds before
            // giving up.
            if (tessaly::testing::runProcess(
                    {"curl", "-s", "-o", "/dev/null", "-u", "anonymous:", Url("up/")})
                    .exitCode == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // The destructor does not run for an object whose constructor throws, so the server is
        // stopped here.
        server_->signal(SIGTERM);
        throw std::runtime_error("server did not start: " + server_->finish(std::chrono::seconds(20)).err);
    }
    ~RunningServer() {
        // The server must have ended before its folder goes. The root gets its write permission
        // back first, because an ordinary user cannot remove entries from a read-only folder.
        server_->signal(SIGTERM);
        server_->finish(std::chrono::seconds(20));
        std::error_code ec;
        fs::permissions(base_ / "root", fs::perms(0755), ec);
        fs::remove_all(base_, ec);
    }
    pid_t Pid() const { return server_->pid(); }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // Removes files but keeps the folders, since the clients change into "up" or "up/c0" to
    // "up/c9" without creating them.
    void ClearUploads() {
        for (const auto& e : fs::recursive_directory_iterator(base_ / "root" / "up"))
            if (e.is_regular_file())
                fs::remove(e.path());
    }

private:
    int port_;
    fs::path base_;
    std::unique_ptr<Subprocess> server_;
};

// A template because two unrelated server classes are passed in; all it asks of them is Port().
template <class Server_>
std::vector<std::string> Client(const Server_& server, bool tls, const std::string& folder,
                                const std::vector<std::string>& files) {
    // The order must match the script's sys.argv: port, mode, folder, then the files.
    std::vector<std::string> argv{TESSALY_PYTHON, Work().client.string(), std::to_string(server.Port()),
                                  tls ? "tls" : "plain", folder};
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

// The benchmarks use manual time, so the library knows only what SetIterationTime is given. 1 GiB
// in 4 seconds reports 256 MiB/s, and a peak of 51200 KiB reports 50 MiB.
void Report(benchmark::State& state, double seconds, std::uint64_t bytes, long peakKiB) {
    state.SetIterationTime(seconds);
    state.counters["MiB/s"] = static_cast<double>(bytes) / (1 << 20) / seconds;
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024;
}

void BigUpload(benchmark::State& state, Server kind, bool tls) {
    RunningServer server(kind);
    for (auto _ : state) {
        PeakSampler sampler(server.Pid());
        auto argv = Client(server, tls, "up", {Work().big.string()});
        // The time covers the whole client process: the start of Python, the login and, with TLS,
        // the handshakes as well as the transfer. That share is the same for the servers compared.
        const auto start = std::chrono::steady_clock::now();
        auto r = tessaly::testing::runProcess(argv, std::chrono::seconds(280));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r.exitCode != 0) {
            // A failed run reports no figures: the loop is left before Report.
            state.SkipWithError(("the client failed: " + r.err).c_str());
            break;
        }
        Report(state, took.count(), kBigFile, sampler.Peak());
        server.ClearUploads();
    }
}

// The throughput of each ten-clients run, by name, for the ratios.
std::map<std::string, double>& Throughputs() {
    // TenClientsOn fills this and main reads it once the benchmarks are over. A run that was
    // filtered out or failed leaves no entry.
    static std::map<std::string, double> results;
    return results;
}

template <class Server_>
void TenClientsOn(benchmark::State& state, Server_& server, bool tls, const std::string& name) {
    for (auto _ : state) {
        PeakSampler sampler(server.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<Subprocess>> clients;
        for (int c = 0; c < kClients; ++c) {
            // All ten are started before any is waited for, so they upload at the same time. They
            // read the same 200 source files but write to folders of their own, so the names do
            // not collide.
            clients.push_back(
                std::make_unique<Subprocess>(Client(server, tls, "up/c" + std::to_string(c), Work().small)));
        }
        // Plain variables are enough: the waiter alone writes them, and this thread reads them
        // after the join.
        bool ok = true;
        std::string err;
        // The clients are waited for on a thread of their own: this thread serves the events that reach it.
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            for (auto& c : clients) {
                // Waiting in turn still measures the slowest client, since the loop ends when the
                // last one has. A failure does not stop the wait for the others, and their
                // messages are gathered too.
                auto r = c->finish(std::chrono::seconds(280));
                ok = ok && r.exitCode == 0;
                err += r.err;
            }
            done = true;
        });
        // Used for the standalone servers as well, where it merely waits, so that all runs carry
        // the same polling cost.
        bench::RunningProgram::ServeUntil(done);
        waiter.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError(("a client failed: " + err).c_str());
            break;
        }
        const std::uint64_t bytes = kSmallFile * kFilesPerClient * kClients;
        Report(state, took.count(), bytes, sampler.Peak());
        // 2000 MiB in 8 seconds is stored as 250. The name must be one that main looks up, such as
        // "tessaly_tls" or "program_tls".
        Throughputs()[name] = static_cast<double>(bytes) / (1 << 20) / took.count();
        server.ClearUploads();
    }
}

void TenClients(benchmark::State& state, Server kind, bool tls) {
    RunningServer server(kind);
    TenClientsOn(state, server, tls,
                 std::string(kind == Server::Tessaly ? "tessaly" : "vsftpd") + (tls ? "_tls" : "_plain"));
}

void TenClientsProgram(benchmark::State& state, bool tls) {
    bench::RunningProgram server(Work().cert, Work().key, kClients);
    TenClientsOn(state, server, tls, tls ? "program_tls" : "program_plain");
    // Events may arrive after the clients have finished. They are served here, outside the timed
    // part, so that the counter includes them.
    server.Settle();
    state.counters["events"] = static_cast<double>(server.Events());
}

} // namespace

// One iteration each, timed by the value from Report. The server object is local to the benchmark
// function and is stopped before the next run, so two servers never compete for the passive ports
// they are both given.
BENCHMARK_CAPTURE(BigUpload, tessaly_plain, Server::Tessaly, false)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BigUpload, vsftpd_plain, Server::Vsftpd, false)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BigUpload, tessaly_tls, Server::Tessaly, true)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BigUpload, vsftpd_tls, Server::Vsftpd, true)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(TenClients, tessaly_plain, Server::Tessaly, false)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(TenClients, vsftpd_plain, Server::Vsftpd, false)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(TenClients, tessaly_tls, Server::Tessaly, true)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(TenClients, vsftpd_tls, Server::Vsftpd, true)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(TenClientsProgram, program_plain, false)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(TenClientsProgram, program_tls, true)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes the library's own flags out of argv; whatever is left is unknown and ends
    // the program before any workspace or server is made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The program beside the standalone runner, run by run.
    for (const char* mode : {"plain", "tls"}) {
        const auto& results = Throughputs();
        const auto program = results.find(std::string("program_") + mode);
        const auto runner = results.find(std::string("tessaly_") + mode);
        // Both runs of a mode are needed, so a filtered benchmark may print no ratio. 180 MiB/s
        // for the program against 200 for the runner gives 0.90.
        if (program != results.end() && runner != results.end())
            std::printf("ten clients %s: program %.1f MiB/s, quarrine-ftpd %.1f MiB/s, ratio %.2f\n", mode,
                        program->second, runner->second, program->second / runner->second);
    }
    return 0;
}
