// Steps of XPaths, programs run to their end, event-log entries.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "framework/system.h"
#include "os/folders.h"

namespace {

// A step starts at the beginning of the path or after a slash. "/casperon/2nd" counts because of
// "2nd", while the digit in "service[1]" sits in a predicate and the one in "a1" follows a letter.
TEST(HasDigitLedStep, StepsThatBeginWithADigit) {
    const struct {
        const char16_t* path;
        bool digitLed;
    } rows[] = {
        {u"services/service[1]", false},
        {u"/casperon/2nd", true},
        {u"1", true},
        {u"", false},
        {u"//a//7b", true},
        {u"a1/b2", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QVR::HasDigitLedStep(row.path), row.digitLed) << tessaly::com::toUtf8(row.path);
    // A null path is accepted and, like the empty one, has no step.
    EXPECT_FALSE(QVR::HasDigitLedStep(nullptr));
}

TEST(RunProcessAndWait, WaitsForTheProgramAndTellsWhetherItStarted) {
    const tessaly::os::PrivateTempFolder temp;
    const auto marker = temp.path() / "ran";
    EXPECT_TRUE(QVR::RunProcessAndWait({"/usr/bin/touch", marker.string()}));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the call returns after the program ended";
    // The program is named without a folder, so it has to be found through the search path. It
    // ends with code 1 and still counts as started.
    EXPECT_TRUE(QVR::RunProcessAndWait({"false"})) << "the exit code is not looked at";
    EXPECT_FALSE(QVR::RunProcessAndWait({(temp.path() / "missing-program").string()}));
    // An empty argument list names no program, which is reported like a failed start.
    EXPECT_FALSE(QVR::RunProcessAndWait({}));
}

TEST(ReportEventLog, WritesOneEntryWithItsStrings) {
    const tessaly::os::PrivateTempFolder temp;
    const auto file = temp.path() / "events.jsonl";
    ::setenv("TESSALY_EVENTLOG", file.c_str(), 1);
    // The variable is set for this one call and removed afterwards, so it does not reach other
    // tests in the process.
    EXPECT_EQ(QVR::ReportEventLog(1, 2, "XBSDK.casperon.1", {"XBTool.dat file save is failed"}), 0);
    ::unsetenv("TESSALY_EVENTLOG");
    std::ifstream in(file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Arguments 1 and 2 come back as type and eventId. The search begins at "source", so whatever
    // precedes it in the line is not compared.
    EXPECT_NE(line.find(R"("source":"XBSDK.casperon.1","type":1,"category":0,"eventId":2,)"
                        R"("strings":["XBTool.dat file save is failed"])"),
              std::string::npos)
        << line;
}

} // namespace
