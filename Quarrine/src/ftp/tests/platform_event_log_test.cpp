// The engine's event-log entries reach the system's event log.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ftp/ftp_logger.h"
#include "ftp/platform_event_log.h"
#include "os/folders.h"

using namespace tessaly::ftp;

TEST(PlatformEventLog, ALogThatCannotBeOpenedIsReported) {
    tessaly::os::PrivateTempFolder folder;
    const std::string events = (folder.path() / "events.jsonl").string();
    // The variable is process-wide, so it is set before the event log is built and unset once the
    // logger's scope has ended.
    ASSERT_EQ(setenv("TESSALY_EVENTLOG", events.c_str(), 1), 0);
    PlatformEventLog eventLog;
    {
        CFTPLogger log(&eventLog);
        ServerSettings s;
        s.logEnabled = true;
        // The folder "missing" is never created, so the log file cannot be opened and the failure
        // can only show up in the event log.
        EXPECT_FALSE(log.Open((folder.path() / "missing").string(), s));
    }
    unsetenv("TESSALY_EVENTLOG");
    std::ifstream f(events);
    std::string line;
    ASSERT_TRUE(std::getline(f, line));
    EXPECT_NE(line.find("\"source\":\"XBSDK.Quarrine.1\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"type\":1"), std::string::npos) << line;
    EXPECT_NE(line.find("\"eventId\":0"), std::string::npos) << line;
    EXPECT_NE(line.find("\"strings\":[\"FTP log file open is failed\"]"), std::string::npos) << line;
    // By now the logger has been destroyed too, so this also shows that its end adds no second
    // entry.
    EXPECT_FALSE(std::getline(f, line)) << "one entry only";
}
