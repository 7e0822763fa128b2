// The scan file record and the Scan Notifier's list: what is recorded and how, the user's element cleared,
// the age limit, both sort orders, the received time as the user reads it, and a record that cannot be read.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/folders.h"
#include "program_beside.h"
#include "scan_notifier/received_time.h"
#include "scan_notifier/scan_notifier_dlg.h"
#include "test_files.h"
#include "xml/document.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

// Drives the Scan Notifier's dialog object directly and compares its rows, and the XML record it
// keeps, with expected text. The dialog works on the fixture's log, output path and clock, so a
// test steers it by changing those members and then calling it. Records are either appended
// through the dialog or written by hand, and the list is then filled by OnInitDialog or
// RefreshList. The age limit from the settings file is tested through a separate probe process,
// which follows the real clock.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    // std::tm counts years from 1900 and months from zero: December 2026 is stored as 126 and 11.
    // The fields not set here stay zero.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

std::string ReadText(const fs::path& path) {
    // A file that cannot be opened gives an empty text.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScanNotifier : public ::testing::Test {
protected:
    void SetUp() override {
        path = CScanFileRecord::Path();
        // Fatal and placed before the removal, so an empty path is never used as a file.
        ASSERT_FALSE(path.empty());
        // The record lies at one path for the whole test program, so entries of an earlier test
        // have to go first.
        fs::remove(path);
        logs = tessaly::os::dataRoot() / "logs";
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(log.Open(logs.string(), settings));
    }

    void Record(const std::string& file, const std::tm& when) {
        // Both members must be set before the call: the dialog reads the time through its clock
        // function and takes the path from output.
        now = when;
        output = CComBSTR(std::string_view(file));
        dialog.AppendScanFileDetails();
    }
    // The record with the user's element holding these files (path, DateandTime), beside another user's.
    void WriteRecord(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string xml = "<ScanFiles><User Name=\"someone else\"><File Name=\"/o/other.pdf\" "
                          "DateandTime=\"2026-03-04T10:00:00\"/></User><User Name=\"" +
                          CurrentUserName() + "\">";
        // The values are not escaped, so the paths given must be free of quotes and other XML
        // special characters.
        for (const auto& [file, received] : files)
            xml += "<File Name=\"" + file + "\" DateandTime=\"" + received + "\"/>";
        QVR::testing::writeFile(path, xml + "</User></ScanFiles>");
    }
    // file name and stored time of each row, in order.
    std::vector<std::string> Shown() const {
        std::vector<std::string> rows;
        for (const auto& row : dialog.Rows())
            rows.push_back(row.name + " " + row.received);
        return rows;
    }
    // The DateandTime of each File of the user's element in the saved record, with its Name.
    std::vector<std::string> Recorded() const {
        tessaly::xml::Document document;
        std::vector<std::string> files;
        // A marker instead of an empty list, so that a missing or damaged record cannot pass for
        // one without entries.
        if (!document.loadFile(path))
            return {"<unreadable>"};
        // Goes through the elements of all users, not only the current one, so an entry stored
        // under the wrong name shows up.
        for (tessaly::xml::Node user = document.documentElement().firstChild(); user;
             user = user.nextSibling())
            for (tessaly::xml::Node file = user.firstChild(); file; file = file.nextSibling())
                files.push_back(user.getAttribute("Name").value_or("") + ": " +
                                file.getAttribute("Name").value_or("") + " " +
                                file.getAttribute("DateandTime").value_or(""));
        return files;
    }
    std::string Log() const { return ReadText(log.CurrentPath()); }

    std::string path;
    fs::path logs;
    tessaly::ftp::CFTPLogger log;
    CComBSTR output{u""};
    std::tm now = At(2026, 12, 20, 19, 5, 9);
    // Declared last on purpose: members are initialised in order of declaration, and the dialog's
    // arguments refer to those above. The clock function reads now on each call, so a later change
    // of the member takes effect.
    CQUARRINEScanDlg dialog{log, output, [this] {
                                return now;
                            }};
};

TEST_F(ScanNotifier, EachOutputPathIsRecordedWholeWithItsLocalTimeInIso8601) {
    const std::string user = CurrentUserName();
    // 7 + 300 + 1 + 200 + 4 = 512 characters, well past the 260 of MAX_PATH, while each part stays
    // within what a file name may hold.
    const std::string deep = "/scans/" + std::string(300, 'd') + "/" + std::string(200, 'n') + ".pdf";
    Record("/scans/a.pdf", At(2026, 12, 20, 19, 5, 9));
    // Half past midnight, quarter past noon and an afternoon time tell a 24-hour form from a
    // 12-hour one: they must be stored as 00, 12 and 13.
    Record("/scans/b.pdf", At(2026, 12, 20, 0, 30, 0));
    Record("/scans/c.pdf", At(2026, 12, 20, 12, 15, 0));
    Record("/scans/d.pdf", At(2026, 12, 20, 13, 45, 0));
    Record(deep, At(2026, 12, 20, 13, 45, 0));
    EXPECT_EQ(Recorded(), (std::vector<std::string>{
                              user + ": /scans/a.pdf 2026-12-20T19:05:09",
                              user + ": /scans/b.pdf 2026-12-20T00:30:00",
                              user + ": /scans/c.pdf 2026-12-20T12:15:00",
                              user + ": /scans/d.pdf 2026-12-20T13:45:00",
                              user + ": " + deep + " 2026-12-20T13:45:00",
                          }));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits; st_mode holds the file type as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the record is the user's alone";
}

TEST_F(ScanNotifier, TheJobFileTheFlowMovedAlongAndAnEmptyPathAreNotRecorded) {
    const std::string user = CurrentUserName();
    struct Case {
        const char* output;
        bool recorded;
    };
    // Only the lower-case ending ".xml" marks the job file. Other spellings and a name without the
    // dot are ordinary output, and the same path given twice is recorded twice.
    const Case cases[] = {{"/scans/job.xml", false}, {"", false},          {"/scans/JOB.XML", true},
                          {"/scans/job.Xml", true},  {"/scans/xml", true}, {"/scans/page.pdf", true},
                          {"/scans/page.pdf", true}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Record(c.output, At(2026, 12, 20, 19, 5, 9));
        if (c.recorded)
            expected.push_back(user + ": " + c.output + " 2026-12-20T19:05:09");
    }
    EXPECT_EQ(Recorded(), expected) << "two files of one second are two records";
}

TEST_F(ScanNotifier, TheUsersElementsGoWhileAnotherUsersStay) {
    // Removing from a record that does not exist still returns 1, and no file is made for it.
    EXPECT_EQ(dialog.RemoveUserScanFileDetails(), 1);
    EXPECT_FALSE(fs::exists(path)) << "a missing record stays missing";
    WriteRecord({{"/s/a.pdf", "2026-03-04T10:00:00"}});
    // The user's element is already there, so the new file joins it and the other user's element
    // is carried along.
    Record("/s/b.pdf", At(2026, 3, 4, 10, 0, 1));
    // A second element of the user, as an earlier run with a damaged record may have left.
    std::string xml = ReadText(path);
    // 12 is the length of the closing tag, which is replaced by the extra element and the same tag
    // again.
    xml.replace(xml.find("</ScanFiles>"), 12,
                "<User Name=\"" + CurrentUserName() +
                    "\"><File Name=\"/s/c.pdf\" DateandTime=\"x\"/></User>" + "</ScanFiles>");
    QVR::testing::writeFile(path, xml);
    EXPECT_EQ(dialog.RemoveUserScanFileDetails(), 1);
    // Both elements of the user are gone after one call, so the removal does not stop at the first
    // match.
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"someone else: /o/other.pdf 2026-03-04T10:00:00"}));
}

TEST_F(ScanNotifier, ARecordThatCannotBeReadIsLeftAsItIs) {
    const std::string damaged = "<ScanFiles><User Name=\"x\"><File";
    QVR::testing::writeFile(path, damaged);
    Record("/s/a.pdf", At(2026, 3, 4, 10, 0, 0));
    EXPECT_EQ(ReadText(path), damaged) << "nothing recorded, nothing lost";
    // The failure shows only in the log; the call itself gives the caller no sign of it.
    EXPECT_NE(Log().find("CQUARRINEScanDlg::GetScannedFileDetails() - Inside Catch hr:0x"), std::string::npos)
        << Log();
    // The dialog still opens, with no rows and therefore with the folder button disabled.
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.Rows().empty());
    EXPECT_FALSE(dialog.IsOpenFolderEnabled());
    dialog.RemoveUserScanFileDetails();
    EXPECT_EQ(ReadText(path), damaged);
}

TEST_F(ScanNotifier, TheListHoldsTheRecordsOfTheDefaultAgeOfOneDay) {
    // Day and month both 12 or less: the stored form reads one way only.
    now = At(2026, 3, 4, 10, 0, 0);
    // The limit is inclusive: with the clock at 10:00:00 on 4 March, the entry of 10:00:00 the day
    // before is kept and that of 09:59:59 is dropped. An entry from the future is shown too. The
    // old form and 30 February do not parse, so these entries are left out of the list.
    WriteRecord({
        {"/s/day-ago-this-second.pdf", "2026-03-03T10:00:00"},
        {"/s/day-and-a-second-ago.pdf", "2026-03-03T09:59:59"},
        {"/s/a-second-under-a-day.pdf", "2026-03-03T10:00:01"},
        {"/s/two-days-ago-this-second.pdf", "2026-03-02T10:00:00"},
        {"/s/just-now.pdf", "2026-03-04T10:00:00"},
        {"/s/tomorrow.pdf", "2026-03-05T09:00:00"},
        {"/s/old-form.pdf", "04/03/2026 10:00:00AM"},
        {"/s/no-date.pdf", "2026-02-30T10:00:00"},
    });
    dialog.OnInitDialog();
    EXPECT_EQ(Shown(), (std::vector<std::string>{
                           "tomorrow.pdf 2026-03-05T09:00:00",
                           "just-now.pdf 2026-03-04T10:00:00",
                           "a-second-under-a-day.pdf 2026-03-03T10:00:01",
                           "day-ago-this-second.pdf 2026-03-03T10:00:00",
                       }));
    EXPECT_TRUE(dialog.IsOpenFolderEnabled());
    // The first row, the newest file, is selected from the start.
    EXPECT_EQ(dialog.Selection(), 0);
}

TEST_F(ScanNotifier, HeadingClicksSortByNameAndByTimeEachWayInTurn) {
    now = At(2026, 3, 4, 10, 0, 0);
    WriteRecord({{"/s/b.pdf", "2026-03-04T08:00:00"},
                 {"/s/A.pdf", "2026-03-04T09:00:00"},
                 {"/s/c.pdf", "2026-03-04T07:00:00"}});
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.GetSortColumn(), CQUARRINEScanDlg::kColumnNone);
    // No column counts as sorted yet, although the rows already stand by time, newest first.
    EXPECT_EQ(Shown()[0], "A.pdf 2026-03-04T09:00:00") << "newest first";
    // Row 2 is c.pdf here, the oldest. In ascending order of name it is in the last place again,
    // so the index stays 2.
    dialog.SetSelection(2);
    dialog.OnHeaderItemClick(CQUARRINEScanDlg::kColumnName);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"A.pdf 2026-03-04T09:00:00", "b.pdf 2026-03-04T08:00:00",
                                                 "c.pdf 2026-03-04T07:00:00"}));
    EXPECT_FALSE(dialog.IsDescending());
    EXPECT_EQ(dialog.Selection(), 2) << "the selected row moves with its file";
    // A second click on the same heading turns the order round.
    dialog.OnHeaderItemClick(CQUARRINEScanDlg::kColumnName);
    EXPECT_EQ(Shown()[0], "c.pdf 2026-03-04T07:00:00");
    EXPECT_TRUE(dialog.IsDescending());
    // Another heading starts ascending again, whatever direction the last one had.
    dialog.OnHeaderItemClick(CQUARRINEScanDlg::kColumnReceived);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"c.pdf 2026-03-04T07:00:00", "b.pdf 2026-03-04T08:00:00",
                                                 "A.pdf 2026-03-04T09:00:00"}));
    // A refill keeps the order.
    Record("/s/d.pdf", At(2026, 3, 4, 9, 30, 0));
    // Appending changes the stored record and the refill reads it into the rows. The new time,
    // 09:30, is the latest and so takes the last place in ascending order.
    dialog.RefreshList();
    EXPECT_EQ(Shown().size(), 4u);
    EXPECT_EQ(Shown()[3], "d.pdf 2026-03-04T09:30:00");
    EXPECT_EQ(dialog.GetSortColumn(), CQUARRINEScanDlg::kColumnReceived);
}

TEST_F(ScanNotifier, TheReceivedTimeShowsInTheUsersLocale) {
    const char* saved = std::getenv("LC_ALL");
    // Copied, because the pointer from getenv may no longer hold the old text after setenv. The
    // pointer itself still tells an unset variable from an empty one.
    const std::string before = saved ? saved : "";
    // One second after the entry, so the entry is well within the age limit.
    now = At(2026, 12, 20, 19, 5, 10);
    WriteRecord({{"/s/a.pdf", "2026-12-20T19:05:09"}});
    const std::pair<const char*, const char*> cases[] = {{"en_US.UTF-8", "12/20/2026 7:05:09 PM"},
                                                         {"de_DE.UTF-8", "20.12.2026 19:05:09"}};
    for (const auto& [locale, shown] : cases) {
        ::setenv("LC_ALL", locale, 1);
        // The locale is looked up again at each refill, so the same dialog can show both forms.
        dialog.RefreshList();
        ASSERT_EQ(dialog.Rows().size(), 1u);
        EXPECT_EQ(dialog.Rows()[0].shown, shown) << locale;
        // Only the displayed text follows the locale; the stored form stays the same.
        EXPECT_EQ(dialog.Rows()[0].received, "2026-12-20T19:05:09");
    }
    if (saved)
        ::setenv("LC_ALL", before.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

// The age limit from casperon.config beside the running program: a copy of the probe in a folder of its own.
TEST_F(ScanNotifier, TheAgeLimitIsTheSettingOfCasperonConfigAndAtLeastOneDay) {
    const QVR::testing::ProgramBeside probe("quarrine_settings_probe");
    // The probe is another process and does not see the fixture's clock, so the entries are dated
    // back from the real time.
    const long long clockNow = ClockSeconds(LocalNow());
    const auto ago = [&](long long hours) {
        const std::time_t clock = static_cast<std::time_t>(clockNow - hours * 3600);
        std::tm time{};
        // Undoes the count without a time zone shift, so local clock fields come out as local
        // clock fields again.
        gmtime_r(&clock, &time);
        return FormatReceivedTime(time);
    };
    // Ages of 98, 50 and 12 hours. A limit of three days, 72 hours, lets the last two through; one
    // day lets only the last. The two extra hours keep the entries clear of the limits while the
    // test runs.
    WriteRecord({{"/s/four-days.pdf", ago(4 * 24 + 2)},
                 {"/s/two-days.pdf", ago(2 * 24 + 2)},
                 {"/s/half-a-day.pdf", ago(12)}});
    // 0 and -2 are raised to one day, and a word or a missing file gives the default of one day,
    // so these four cases list the same single file.
    const std::pair<const char*, const char*> cases[] = {
        {"3", "half-a-day.pdf|two-days.pdf\n"}, {"0", "half-a-day.pdf\n"},     {"-2", "half-a-day.pdf\n"},
        {"five", "half-a-day.pdf\n"},           {nullptr, "half-a-day.pdf\n"},
    };
    for (const auto& [timeout, listed] : cases) {
        // The file of the round before is still there, so the case without a setting has to remove
        // it.
        if (timeout)
            probe.write("casperon.config", std::string("<casperon><protocols><ScanNotifier><timeout>") +
                                               timeout + "</timeout></ScanNotifier></protocols></casperon>");
        else
            fs::remove(probe.folder() / "casperon.config");
        const auto listing = probe.run({"scanlist"});
        EXPECT_EQ(listing.exitCode, 0) << listing.err;
        EXPECT_EQ(listing.out, listed) << (timeout ? timeout : "no setting");
    }
}

TEST(ReceivedTime, OnlyTheStoredFormWithARealDateReadsBack) {
    const std::tm time = At(2026, 12, 20, 19, 5, 9);
    EXPECT_EQ(FormatReceivedTime(time), "2026-12-20T19:05:09");
    const auto read = ParseReceivedTime("2026-12-20T19:05:09");
    ASSERT_TRUE(read);
    EXPECT_EQ(ClockSeconds(*read), ClockSeconds(time));
    // Each text breaks a single point or more of the form: a blank for the T, the old layout,
    // month 13, 29 February in a common year, hour 24, a one-digit second, no text, a trailing Z,
    // and a sign in place of a digit, which keeps the length right.
    for (const char* text :
         {"2026-12-20 19:05:09", "20/12/2026 07:05:09PM", "2026-13-01T00:00:00", "2026-02-29T00:00:00",
          "2026-12-20T24:00:00", "2026-12-20T19:05:9", "", "2026-12-20T19:05:09Z", "+026-12-20T19:05:09"})
        EXPECT_FALSE(ParseReceivedTime(text)) << text;
    // 2028 is a leap year, so the day refused above for 2026 is accepted here, at the last second
    // of the day.
    EXPECT_TRUE(ParseReceivedTime("2028-02-29T23:59:59"));
}

} // namespace
} // namespace quarrine
