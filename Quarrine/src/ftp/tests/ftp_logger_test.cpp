/*
 * Drives the logger against real files in new temporary folders and reads them back. Open decides
 * whether and where a log is written, Log adds formatted lines, and CheckSize moves a file that
 * has grown past the maximum to the previous name. The closing mark is written when the logger is
 * destroyed, so tests that need a finished file keep the logger in an inner block.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ftp/ftp_logger.h"

using namespace tessaly::ftp;

namespace {

std::string Folder() {
    std::string t = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/ftplogXXXXXX";
    // mkdtemp returns a pointer into t; building the returned string copies the name before t is
    // destroyed.
    return mkdtemp(t.data());
}

std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

ServerSettings Enabled() {
    ServerSettings s;
    s.logEnabled = true;
    return s;
}

// Keeps the id and text of the latest report alone, which is enough for a test that expects one.
class RecordingEventLog : public IEventLog {
public:
    void ReportEventLog(int, int id, std::string_view, std::string_view text) override {
        last = std::to_string(id) + " " + std::string(text);
    }
    std::string last;
};

} // namespace

TEST(CFTPLogger, StaysOffWhenSwitchedOff) {
    const std::string dir = Folder();
    CFTPLogger log;
    ServerSettings off;
    EXPECT_FALSE(log.Open(dir, off));
    // Logging after a refused Open must do nothing; the failing stat below shows that no file was
    // created.
    log.Log("nothing");
    struct stat st {};
    EXPECT_NE(stat((dir + "/FTPLogger.txt").c_str(), &st), 0);
}

TEST(CFTPLogger, FormatsLinesAsItsSubsetOfPrintf) {
    const std::string dir = Folder();
    {
        CFTPLogger log;
        ASSERT_TRUE(log.Open(dir, Enabled()));
        log.Log("a %d b %u c %x d %ld e %lx", -5, 7u, 255, 1234567890123LL, 0xABCDEFLL);
        // A width isn't part of the supported subset, so %02d stays in the line as written. The %s
        // leaves just its letter.
        log.Log("width %02d stays, %s null", 3, static_cast<const char*>(nullptr));
        // A double percent sign is no escape here: the first sign is printed and the %d after it
        // takes the 9, which gives "%9". The unknown %lq shrinks to "q".
        log.Log("%%d and %lq", 9);
        // A leading line break changes the layout: the text follows the time stamp after one
        // space, without the usual indent.
        log.Log("\n[USER] Command");
    }
    const std::string text = Read(dir + "/FTPLogger.txt");
    EXPECT_NE(text.find("       Quarrine Application Start\n"), std::string::npos);
    EXPECT_NE(text.find("      a -5 b 7 c ff d 1234567890123 e abcdef\n"), std::string::npos);
    EXPECT_NE(text.find("      width %02d stays, s null\n"), std::string::npos);
    EXPECT_NE(text.find("      %9 and q\n"), std::string::npos);
    EXPECT_NE(text.find(" [USER] Command\n"), std::string::npos);
    EXPECT_EQ(text.find("      [USER]"), std::string::npos);
    EXPECT_NE(text.find("*** END OF APPLICATION ***"), std::string::npos);
    // dd/mm/yyyy hh:mm:ss.mmm
    ASSERT_GT(text.size(), 24u);
    // The date fills positions 0 to 9 and the time 11 to 18. The milliseconds follow the point at
    // 19, so the space at 23 ends the stamp. The length check above keeps these indexes in range.
    EXPECT_EQ(text[2], '/');
    EXPECT_EQ(text[5], '/');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text[23], ' ');
}

TEST(CFTPLogger, EscapesBytesThatAreNoUtf8) {
    // Valid UTF-8 passes unchanged. A malformed sequence is escaped byte by byte, so the two bytes
    // C0 AF become eight characters and the original bytes can still be read from the log.
    const struct {
        std::string text, logged;
    } rows[] = {
        {"B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x93\x84",
         "B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x93\x84"}, // whole sequences stay
        {"scan\xfc.tif", "scan\\xfc.tif"},             // Latin-1
        {"\xc3", "\\xc3"},                             // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\x80x", "\\x80x"},                           // a lone continuation
    };
    for (const auto& row : rows)
        EXPECT_EQ(CFTPLogger::Escape(row.text), row.logged) << row.logged;
}

TEST(CFTPLogger, EscapesControlCharacters) {
    // Line breaks are escaped so that a logged text can't begin a new line. The backslash is
    // doubled so that a literal one can't be mistaken for the start of an escape.
    EXPECT_EQ(CFTPLogger::Escape("a\r\nb\\c\x01"), "a\\x0d\\x0ab\\\\c\\x01");
}

TEST(CFTPLogger, RollsOverPastTheMaximumOnly) {
    const std::string dir = Folder();
    CFTPLogger log;
    ServerSettings s = Enabled();
    s.logMaxSize = 500000; // below the floor: 600000 stays
    ASSERT_TRUE(log.Open(dir, s));
    const std::string current = dir + "/FTPLogger.txt", previous = dir + "/FTPPrevLogger.txt";
    struct stat st {};
    ASSERT_EQ(stat(current.c_str(), &st), 0);
    // Fill the file up to exactly the maximum.
    {
        std::ofstream f(current, std::ios::app);
        // Open has already written its first lines, so their size is subtracted to reach exactly
        // 600000. The block closes the stream, which puts the bytes on disk before CheckSize
        // looks.
        f << std::string(600000 - static_cast<size_t>(st.st_size), 'x');
    }
    log.CheckSize();
    EXPECT_NE(stat(previous.c_str(), &st), 0) << "a file of exactly the maximum is not rolled over";
    // Logging alone doesn't roll the file over; the line goes into the full file, and the next
    // CheckSize moves it. The old file then ends with a mark and the new one begins with its
    // counterpart.
    log.Log("first line past the maximum");
    log.CheckSize();
    ASSERT_EQ(stat(previous.c_str(), &st), 0);
    const std::string prev = Read(previous);
    EXPECT_NE(prev.find("first line past the maximum"), std::string::npos);
    EXPECT_NE(prev.find("*** To Be Continue... ***"), std::string::npos);
    EXPECT_NE(Read(current).find("*** CONTINUE FROM PREV LOGFILE ***"), std::string::npos);

    {
        std::ofstream f(current, std::ios::app);
        f << std::string(600001, 'y');
    }
    log.Log("second roll-over");
    log.CheckSize();
    const std::string prev2 = Read(previous);
    EXPECT_NE(prev2.find("second roll-over"), std::string::npos);
    // One previous file is kept: the second roll-over replaces the first, and its lines are gone.
    EXPECT_EQ(prev2.find("first line past the maximum"), std::string::npos);
}

TEST(CFTPLogger, UsesAConfiguredFolderOnlyWhenItExists) {
    const std::string dir = Folder(), other = Folder();
    ServerSettings s = Enabled();
    // A configured folder that is missing isn't created. The log goes to the folder passed to
    // Open, still under the configured file name.
    s.logFolder = other + "/missing";
    s.logFileName = "current.txt";
    {
        CFTPLogger log;
        ASSERT_TRUE(log.Open(dir, s));
    }
    struct stat st {};
    EXPECT_EQ(stat((dir + "/current.txt").c_str(), &st), 0);
    EXPECT_NE(stat((other + "/missing").c_str(), &st), 0);
    s.logFolder = other;
    {
        CFTPLogger log;
        ASSERT_TRUE(log.Open(dir, s));
    }
    EXPECT_EQ(stat((other + "/current.txt").c_str(), &st), 0);
}

TEST(CFTPLogger, ReportsAFileThatCannotBeOpened) {
    RecordingEventLog events;
    CFTPLogger log(&events);
    // The folder doesn't exist, so the file can't be opened. Open returns false and reports to the
    // event log, since there is no log file to write the failure to.
    EXPECT_FALSE(log.Open("/nonexistent-folder-of-the-test", Enabled()));
    EXPECT_EQ(events.last, "0 FTP log file open is failed");
}
