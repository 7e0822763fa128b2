// The upkeep against a private copy of the Quarrine program, registered, with its FTP log in the copy's
// folder.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "program_beside.h"
#include "testsupport/process.h"
#include "upkeep_fixture.h"

namespace quarrine::testing {

// Registers the program once its configuration is written, so that a test can start it and follow
// it through its log; a process kept in running is let go first at teardown.
class ProgramUpkeep : public Upkeep {
protected:
    void SetUp() override {
        Upkeep::SetUp();
        // An ASSERT that fails in the base leaves only the base's SetUp.
        if (HasFatalFailure())
            return;
        program.write("Quarrine.config", "<quarrine><FTPLogger enabled=\"true\"><LogFolderPath>" +
                                             program.folder().string() +
                                             "</LogFolderPath><LogFileName>FTPLogger.txt</LogFileName>"
                                             "<PrevLogFileName>FTPPrevLogger.txt</PrevLogFileName>"
                                             "<LoggerSize>50000000</LoggerSize></FTPLogger></quarrine>");
        const auto registered = program.run({"/RegServer"});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
    }
    void TearDown() override {
        // Left to the member's own destruction, the Subprocess would outlast the base's teardown.
        running.reset();
        Upkeep::TearDown();
    }

    // Read afresh at each call; a log that cannot be opened gives an empty string.
    std::string ProgramLog() const {
        std::ifstream in(program.folder() / "FTPLogger.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Matches text anywhere in the log, so a line from an earlier start counts too unless the file
    // is removed between starts.
    bool ProgramLogged(const std::string& line) const {
        return casperon::testing::Eventually([&] { return ProgramLog().find(line) != std::string::npos; },
                                             std::chrono::seconds(60));
    }

    QVR::testing::ProgramBeside program{"Quarrine"};
    std::unique_ptr<tessaly::testing::Subprocess> running;
};

} // namespace quarrine::testing
