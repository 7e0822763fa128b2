// A stand-in xdg-open on PATH that records the arguments it is started with, one line per start, in a file.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/folders.h"

namespace tessaly::ui::testing {

class RecordingOpener {
public:
    RecordingOpener() : bin_(folder_.path() / "bin"), record_(folder_.path() / "opened.txt") {
        std::filesystem::create_directory(bin_);
        std::ofstream(bin_ / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << record_.string() << "\"\n";
        std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms(0700));
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (bin_.string() + ":" + saved_).c_str(), 1);
    }
    ~RecordingOpener() { ::setenv("PATH", saved_.c_str(), 1); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The targets opened so far, after waiting for `count` of them (at most ten seconds).
    std::vector<std::string> opened(std::size_t count = 1) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 200; ++i) {
            lines.clear();
            std::ifstream in(record_);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }
    // What was opened once nothing more will be: waits a moment so that a late start is seen too.
    std::vector<std::string> openedAfterQuiet() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return opened(0);
    }

private:
    os::PrivateTempFolder folder_;
    std::filesystem::path bin_;
    std::filesystem::path record_;
    std::string saved_;
};

} // namespace tessaly::ui::testing
