/*
 * Tests reportEvent through the file that TESSALY_EVENTLOG names. The fixture points the variable
 * into a private folder for each test, and lines() reads back what was written. The cases cover
 * the shape of an entry, escaping, four threads writing at once and a path that cannot be opened.
 */
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/event_log.h"
#include "os/folders.h"

using namespace tessaly::os;

namespace {

class EventLog : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so the destructor removes it to keep later tests
    // from writing into a deleted folder.
    EventLog() : file_(temp_.path() / "events.jsonl") { ::setenv("TESSALY_EVENTLOG", file_.c_str(), 1); }
    ~EventLog() override { ::unsetenv("TESSALY_EVENTLOG"); }

    // A log file that does not exist gives an empty list.
    std::vector<std::string> lines() const {
        std::ifstream in(file_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    PrivateTempFolder temp_;
    std::filesystem::path file_;
};

TEST_F(EventLog, EntryIsOneJsonLineWithEveryField) {
    reportEvent("XBSDK.casperon.1", EVENTLOG_ERROR_TYPE, 0, 2, {"XBTool.dat file save is failed"});
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // Everything but the time is fixed text, including the order of the fields. The time must be
    // UTC with three digits of milliseconds.
    const std::regex shape(R"(\{"source":"XBSDK\.casperon\.1","type":1,"category":0,"eventId":2,)"
                           R"("strings":\["XBTool\.dat file save is failed"\],)"
                           R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\})");
    EXPECT_TRUE(std::regex_match(got[0], shape)) << got[0];
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventLog, StringsAreEscapedAndKeptInOrder) {
    reportEvent("{00000000-0000-0000-0000-000000000000}", EVENTLOG_INFORMATION_TYPE, 3, 0x42152022,
                {"a \"quoted\" path C:\\x", "two\nlines\t\x01", ""});
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(R"("type":4,"category":3,"eventId":1108680738,)"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(R"("strings":["a \"quoted\" path C:\\x","two\nlines\t\u0001",""])"),
              std::string::npos)
        << got[0];
}

TEST_F(EventLog, ConcurrentWritersKeepTheirLinesWhole) {
    // Four threads with 50 entries each must give exactly 200 lines. The 500-character strings
    // make the entries long enough for a split write to show.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                reportEvent("src" + std::to_string(t), EVENTLOG_WARNING_TYPE, 0, 1, {std::string(500, 'x')});
        });
    for (auto& w : writers)
        w.join();
    const auto got = lines();
    ASSERT_EQ(got.size(), 200u);
    // A line broken up by another writer would be likely to end in something other than the
    // closing brace.
    for (const auto& line : got)
        EXPECT_EQ(line.back(), '}');
}

TEST_F(EventLog, UnwritableLogFileLosesTheEntryQuietly) {
    ::setenv("TESSALY_EVENTLOG", (temp_.path() / "missing" / "events.jsonl").c_str(), 1);
    // The parent folder is missing, so the file cannot be created. The call must return without
    // throwing, and it must not create the folder either.
    reportEvent("XBSDK", EVENTLOG_ERROR_TYPE, 0, 1, {"lost"});
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "missing"));
}

} // namespace
