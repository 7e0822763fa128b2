// The flow log: its lines, its small printf language, a read-only log, and roll-overs while threads write.
#include "log/flow_logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace draventh {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The message of a line, without its stamp.
std::string Message(const std::string& line) {
    static const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp takes 24 characters: 10 for the date, a blank, 12 for the time with milliseconds,
    // and another blank.
    return line.size() > 24 ? line.substr(24) : "";
}

class FlowLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a folder named after itself, so tests that run side by side do not share
        // a log.
        folder = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what a run that broke off before TearDown may have left; an old log would be
        // appended to and upset the line counts.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path Log() const { return folder / CQVRFlowLogger::kFileName; }
    fs::path Previous() const { return folder / CQVRFlowLogger::kPreviousFileName; }

    fs::path folder;
};

TEST_F(FlowLog, TheFirstLineSaysTheApplicationStartedAndTheLastThatItEnded) {
    {
        // The inner block destroys the logger before the file is read, because the closing line is
        // written only then.
        CQVRFlowLogger log;
        log.Write("before it is open");
        EXPECT_FALSE(fs::exists(Log()));
        ASSERT_TRUE(log.Open(folder.string()));
        log.Write("VarnoFlowLgcy Execution of %s Started ", std::string("/scans/a.pdf"));
    }
    const auto lines = Lines(Log());
    // Start, one message, end: the write made before Open is not kept for later.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Message(lines[0]), "FlowLgcy Application Start");
    EXPECT_EQ(Message(lines[1]), "VarnoFlowLgcy Execution of /scans/a.pdf Started ");
    EXPECT_EQ(Message(lines[2]), "*** END OF APPLICATION ***");
    EXPECT_EQ(fs::status(Log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FlowLog, TheFormatLanguage) {
    CQVRFlowLogger log;
    ASSERT_TRUE(log.Open(folder.string()));
    // The calls differ in the number and types of their arguments, so each is wrapped in a
    // function to fit one table.
    struct Case {
        std::function<void()> write;
        const char* message;
    };
    // An unknown conversion is copied as it stands and uses up no argument: in "%l%s%lq" the "x"
    // goes to %s. A conversion without an argument left prints nothing, so "%d and %d" with 1
    // gives "1 and ". %x shows the 32 bits of an int, and %f drops trailing zeros.
    const Case cases[] = {
        {[&] { log.Write("%x", 255); }, "ff"},
        {[&] { log.Write("%q"); }, "%q"},
        {[&] { log.Write("%d|%u|%ld|%lu", -5, 7u, -9L, 11UL); }, "-5|7|-9|11"},
        {[&] { log.Write("%x|%lx", -1, 255L); }, "ffffffff|ff"},
        {[&] { log.Write("%f %f", 2.5, 1.0 / 3.0); }, "2.5 0.333333"},
        {[&] { log.Write("%s and %s", "text", std::string("string")); }, "text and string"},
        {[&] { log.Write("100%"); }, "100%"},
        {[&] { log.Write("%l%s%lq", "x"); }, "%lx%lq"},
        {[&] { log.Write("%d and %d", 1); }, "1 and "},
    };
    for (const Case& c : cases)
        c.write();
    // The logger is still open here, so each Write must have reached the file by the time it
    // returns, and there is no closing line yet.
    const auto lines = Lines(Log());
    // The one extra line is the start line, which also shifts the cases by one below.
    ASSERT_EQ(lines.size(), 1 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Message(lines[i + 1]), cases[i].message);
}

TEST_F(FlowLog, AReadOnlyLogIsMadeWritableAndAppendedTo) {
    std::ofstream(Log()) << "01/01/2024 00:00:00.000 earlier\n";
    fs::permissions(Log(), fs::perms::owner_read);
    CQVRFlowLogger log;
    ASSERT_TRUE(log.Open(folder.string()));
    log.Write("later");
    const auto lines = Lines(Log());
    // The earlier line, the one Open adds, and the new message: the old content must survive the
    // change of permissions.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Message(lines[0]), "earlier");
    EXPECT_EQ(Message(lines[2]), "later");
}

TEST_F(FlowLog, AFolderPathTooLongForTheLogIsRefused) {
    CQVRFlowLogger log;
    // The file's part has 18 characters, so a folder of 242 makes a full path of 260, which is
    // refused, and one of 241 makes 259, which passes. That second folder does not exist, yet Open
    // still returns true.
    EXPECT_FALSE(log.Open(std::string(260 - std::string("/QVRFlowLogger.txt").size(), 'x')));
    EXPECT_TRUE(log.Open(std::string(259 - std::string("/QVRFlowLogger.txt").size(), 'x')))
        << "a log that cannot be opened is no refusal";
}

// A log that cannot be opened, and one on a full device. Skipped where there is no full device.
TEST_F(FlowLog, ALogThatCannotBeOpenedOrWrittenIsReportedToTheEventLog) {
    // The device can be opened but fails each write for lack of space, which lets the test reach
    // the write error apart from the open error.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const fs::path events = folder / "events.jsonl";
    ::setenv("TESSALY_EVENTLOG", events.c_str(), 1);
    CQVRFlowLogger log;
    // Open reports the failure as entry 0 but returns true and does not create the folder.
    EXPECT_TRUE(log.Open((folder / "missing").string()));
    log.Write("dropped");
    EXPECT_FALSE(fs::exists(folder / "missing"));
    fs::create_directory(folder / "full");
    // The link gives the device the log's own name, so Open takes it for an existing log.
    fs::create_symlink("/dev/full", folder / "full" / CQVRFlowLogger::kFileName);
    EXPECT_TRUE(log.Open((folder / "full").string()));
    log.Write("lost");
    ::unsetenv("TESSALY_EVENTLOG");
    const auto entries = Lines(events);
    // One entry for the failed open, one for the start line that the second Open could not write,
    // and one for "lost". "dropped" adds none, since no log was open.
    ASSERT_EQ(entries.size(), 3u);
    const auto expect = [&](const std::string& entry, int id, const char* text) {
        EXPECT_NE(entry.find(R"("source":"XBSDK.Draventh.1","type":1,"category":0,"eventId":)" +
                             std::to_string(id) + R"(,"strings":[")" + text + R"("])"),
                  std::string::npos)
            << entry;
    };
    expect(entries[0], 0, "FlowLegacy log file open is failed");
    expect(entries[1], 2, "FlowLegacy file writing is failed");
    expect(entries[2], 2, "FlowLegacy file writing is failed");
}

TEST_F(FlowLog, TwoRollOversWithThreadsWritingLoseNoLine) {
    CQVRFlowLogger log;
    ASSERT_TRUE(log.Open(folder.string()));
    constexpr int kThreads = 4;
    constexpr int kLines = 6000; // about 420 kB per thread: two roll-overs in all
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            for (int n = 0; n < kLines; ++n) {
                log.Write("writer %d line %d of the test", t, n);
                if (n % 50 == 0)
                    log.CheckSize();
            }
        });
    // Each roll-over replaces the previous log: keep every generation open as it appears, to read it later.
    std::atomic<bool> done{false};
    // Only the keeper touches this until it is joined, so it needs no lock.
    std::vector<std::ifstream> generations;
    std::thread keeper([&] {
        ino_t seen = 0;
        while (!done) {
            struct stat st {};
            // The inode tells a new previous log from the one already held. Because the held file
            // stays open, its inode cannot be given to a later generation, and its lines stay
            // readable after the name is replaced.
            if (::stat(Previous().c_str(), &st) == 0 && st.st_ino != seen) {
                generations.emplace_back(Previous());
                seen = st.st_ino;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // The order matters: the keeper must watch until the last writer has ended, and must itself
    // have ended before its list is read.
    for (std::thread& writer : writers)
        writer.join();
    done = true;
    keeper.join();
    // The same count again from the files themselves: every generation that was replaced ends with the
    // continuation marker, and the current log begins with the one that follows it.
    ASSERT_TRUE(fs::exists(Previous()));
    const auto current = Lines(Log());
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(Message(current.front()), "*** CONTINUE FROM PREV LOGFILE ***");
    const auto previous = Lines(Previous());
    EXPECT_EQ(Message(previous.back()), "*** To Be Continue... ***");
    EXPECT_EQ(Message(previous.front()), "*** CONTINUE FROM PREV LOGFILE ***") << "rolled over twice";
    // Every line written is in the current log or in one of the generations seen.
    std::set<std::string> found;
    const auto collect = [&found](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            if (line.find(" writer ") != std::string::npos)
                found.insert(Message(line));
    };
    collect(current);
    for (std::ifstream& generation : generations) {
        std::vector<std::string> lines;
        for (std::string line; std::getline(generation, line);)
            lines.push_back(line);
        collect(lines);
    }
    // Shows that the keeper missed no generation; otherwise the count below could fall short
    // without any line being lost.
    EXPECT_EQ(generations.size(), 2u);
    // Thread and line number make each message unique, so the set must hold 4 * 6000 = 24000 of
    // them, and a line written twice could not hide a lost one.
    EXPECT_EQ(found.size(), std::size_t(kThreads * kLines));
}

} // namespace
} // namespace draventh
