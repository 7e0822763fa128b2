/*
 * Copies a program into a private folder, puts files beside the copy and starts it through env,
 * which sets the environment first. Files the program reads at its start must be written before
 * run is called.
 */
#include "program_beside.h"

#include "test_files.h"

namespace QVR::testing {

// copy_ is built from folder_, so folder_ has to stay declared before it in the class.
ProgramBeside::ProgramBeside(const std::string& programName) : copy_(folder_.path() / programName) {
    std::filesystem::copy_file(tessaly::os::installationFolder() / programName, copy_);
    std::filesystem::permissions(copy_, std::filesystem::perms::owner_all);
}

void ProgramBeside::write(const std::string& name, const std::string& text) const {
    writeFile(folder_.path() / name, text);
}

tessaly::testing::ProcessResult ProgramBeside::run(const std::vector<std::string>& args,
                                                   const std::vector<std::string>& environment) const {
    // The copy finds the build's shared libraries through the library path rather than its own folder.
    std::vector<std::string> argv{"/usr/bin/env",
                                  "LD_LIBRARY_PATH=" + tessaly::os::installationFolder().string()};
    // env takes the leading NAME=value words as settings and the first other word as the command,
    // so these entries must precede the program.
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(copy_.string());
    argv.insert(argv.end(), args.begin(), args.end());
    return tessaly::testing::runProcess(argv);
}

} // namespace QVR::testing
