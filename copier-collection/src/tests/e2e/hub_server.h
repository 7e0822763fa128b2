// Casperon installed in a folder of its own, with a casperon.config of its own and the build's libraries; run
// as it stands or in a network namespace (so that its discovery and its copiers' web servers are those of
// that network), it serves the session bus like a bus-started one.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testsupport/netns.h"
#include "testsupport/process.h"

namespace quellin::testing {

// The installed program.
inline std::filesystem::path InstallServer(const std::filesystem::path& folder, const std::string& config) {
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(CASPERON_EXECUTABLE, folder / "Casperon");
    for (const auto& entry : fs::directory_iterator(fs::path(CASPERON_EXECUTABLE).parent_path()))
        if (entry.path().extension() == ".so")
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    std::ofstream(folder / "casperon.config") << config;
    return folder / "Casperon";
}

inline std::unique_ptr<tessaly::testing::Subprocess>
StartServerIn(const tessaly::net::testing::NetworkNamespace& network, const std::filesystem::path& folder,
              const std::string& config) {
    return std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{
        "ip", "netns", "exec", network.name(), InstallServer(folder, config).string(), "/Embedding"});
}

} // namespace quellin::testing
