// Saves an application document in a process of its own, for the tests that limit, deny or kill a save.
//   save_probe <file> size <bytes> [ending]  saves under a file size limit, prints the result
//   save_probe <file> denied [ending]        saves without the right to pass file permissions, prints the
//                                            result
//   save_probe <file> loop                   for generation 1, 2, ...: prints "saving <n>", waits for a byte
//                                            on its standard input, saves and prints "<n>"; after the byte
//                                            "k" it stops itself (SIGSTOP) half-way through its first write
//                                            of a file whose name holds the data file's
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "com/combstr.h"
#include "com/runtime.h"
#include "document/application_document.h"
#include "persistence/document_persistence.h"

namespace {

std::atomic<bool> stopMidWrite{false};
std::string dataFileName;

bool WritesDataFile(int fd) {
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1).find(dataFileName) !=
           std::string_view::npos;
}

// A document of some hundred kilobytes whose every element carries the generation.
void Fill(casperon::ApplicationDocument& document, int generation) {
    std::u16string text = u"<casperon version='3.2.10'><copierdata generation='" +
                          tessaly::com::toUtf16(std::to_string(generation)) + u"'>";
    for (int copier = 0; copier < 2000; ++copier)
        text += u"<copier generation='" + tessaly::com::toUtf16(std::to_string(generation)) +
                u"'>a copier with some text of its own</copier>";
    text += u"</copierdata></casperon>";
    if (document.ReplaceContent(text) != S_OK)
        std::exit(3);
}

// Root keeps its rights over files only through these capabilities.
void DropFilePermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        std::exit(4);
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, data) != 0)
        std::exit(4);
}

} // namespace

// Every write of the process passes here, those of the save among them.
extern "C" [[gnu::visibility("default")]] ssize_t write(int fd, const void* buffer, size_t size) {
    if (size > 1 && stopMidWrite.load() && WritesDataFile(fd)) {
        stopMidWrite = false;
        const auto written = static_cast<ssize_t>(::syscall(SYS_write, fd, buffer, size / 2));
        std::raise(SIGSTOP);
        return written;
    }
    return static_cast<ssize_t>(::syscall(SYS_write, fd, buffer, size));
}

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string file = argv[1];
    dataFileName = std::filesystem::path(file).filename().string();
    const std::string_view mode = argv[2];
    const std::string_view last = argv[argc - 1];
    const std::atomic<bool> ending{last == "ending"};
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK)
        return 2;
    {
        casperon::ApplicationDocument document("3.2.10");
        casperon::DocumentPersistence persistence(document, "3.2.10", nullptr, ending);
        const CComBSTR name(file);
        if (mode == "loop") {
            for (int generation = 1;; ++generation) {
                Fill(document, generation);
                std::printf("saving %d\n", generation);
                std::fflush(stdout);
                char go = 0;
                if (::read(STDIN_FILENO, &go, 1) != 1)
                    return 0;
                stopMidWrite = go == 'k';
                if (persistence.Save(name, false) != S_OK)
                    return 5;
                std::printf("%d\n", generation);
                std::fflush(stdout);
            }
        }
        Fill(document, 1);
        if (mode == "size" && argc > 3) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{std::strtoul(argv[3], nullptr, 10), RLIM_INFINITY};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 4;
        } else if (mode == "denied") {
            DropFilePermissionOverride();
        } else {
            return 2;
        }
        std::printf("%08X\n", static_cast<unsigned>(persistence.SaveWithBackup(name, false)));
    }
    CoUninitialize();
    return 0;
}
