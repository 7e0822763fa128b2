// Runs a copy of a test program from a private folder, so that the files it reads beside itself (such as
// casperon.config) are the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "os/folders.h"
#include "testsupport/process.h"

namespace QVR::testing {

class ProgramBeside {
public:
    // Copies the program (a file in the build's program folder) into a new private folder.
    explicit ProgramBeside(const std::string& programName);

    const std::filesystem::path& folder() const { return folder_.path(); }
    // Writes a file beside the copy.
    void write(const std::string& name, const std::string& text) const;
    // Runs the copy with the arguments and further environment entries ("NAME=value").
    tessaly::testing::ProcessResult run(const std::vector<std::string>& args,
                                        const std::vector<std::string>& environment = {}) const;

private:
    tessaly::os::PrivateTempFolder folder_;
    std::filesystem::path copy_;
};

} // namespace QVR::testing
