// Event-log entries of reports, read back from the JSON-lines sink, and the filters of casperon.config.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "error_test_support.h"
#include "errors/event_log.h"
#include "errors/report.h"
#include "os/event_log.h"
#include "os/event_source.h"
#include "os/folders.h"
#include "program_beside.h"

namespace {

using namespace QVR::testing;

// Its ProgID will contain both kinds of quote, to test how such a source is matched and escaped.
constexpr CLSID CLSID_Other{0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};

// A file that was never created gives an empty list, because the first getline fails.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Shifting a code right by 30 leaves the deciding bits: 0x0215040B gives 0, 0x4215070D gives 1,
// 0x8215040B gives 2 and 0xC215040B gives 3. Here 2 stands for an error and 3 for a warning.
TEST(EventType, FromTheTopTwoBitsOfTheCode) {
    const struct {
        HRESULT hr;
        WORD type;
    } rows[] = {{0x0215040B, EVENTLOG_SUCCESS},
                {0x4215070D, EVENTLOG_INFORMATION_TYPE},
                {static_cast<HRESULT>(0x8215040B), EVENTLOG_ERROR_TYPE},
                {static_cast<HRESULT>(0xC215040B), EVENTLOG_WARNING_TYPE}};
    for (const auto& row : rows)
        EXPECT_EQ(QVR::EventTypeOf(row.hr), row.type) << std::hex << row.hr;
}

// The ProgID is registered before the first report, since it is the source name expected in the
// entry. TESSALY_EVENTLOG sends the entries to this test's file and is unset before the ASSERT,
// which could otherwise leave the test with the variable still set.
TEST(EventEntry, AReportLeavesOneEntryUnderTheClassSource) {
    registerProgId(CLSID_VarnoCasperon, "XBSDK.VarnoCasperon.1");
    const tessaly::os::PrivateTempFolder temp;
    const auto file = temp.path() / "events.jsonl";
    ::setenv("TESSALY_EVENTLOG", file.c_str(), 1);
    QVR::ReportError(0x8215040B, CLSID_VarnoCasperon, IID_IVarnoCasperon);
    QVR::ReportError(0x8215042F, CLSID_VarnoCasperon, IID_IVarnoCasperon, "guest");
    // This code has no text, so the report answers E_UNEXPECTED and the file keeps only two lines.
    EXPECT_EQ(QVR::ReportError(0x8215FFFF, CLSID_VarnoCasperon, IID_IVarnoCasperon), E_UNEXPECTED);
    ::unsetenv("TESSALY_EVENTLOG");
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 2u) << "a code without text leaves no entry";
    // Type 1 is EVENTLOG_ERROR_TYPE. The second literal needs the delimiter x, because its text
    // contains a closing parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_NE(lines[0].find(R"({"source":"XBSDK.VarnoCasperon.1","type":1,"category":0,"eventId":1108680738,)"
                            R"x("strings":["Invalid ProgID. (0x8215040b)"])x"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(R"x("strings":["User name guest is invalid. (0x8215042f)"])x"), std::string::npos)
        << lines[1];
}

// The thread's error information is cleared first, so S_FALSE from GetErrorInfo at the end shows
// that neither call set any. The calls themselves answer S_OK for a code with text and S_FALSE for
// one without.
TEST(EventEntry, TheVariadicFormLogsWithoutTouchingTheErrorInformation) {
    registerProgId(CLSID_VarnoCasperon, "XBSDK.VarnoCasperon.1");
    const tessaly::os::PrivateTempFolder temp;
    const auto file = temp.path() / "events.jsonl";
    ::setenv("TESSALY_EVENTLOG", file.c_str(), 1);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(QVR::ReportErrorToEventLogV(0x8215042F, CLSID_VarnoCasperon, IID_IVarnoCasperon, "guest"),
              S_OK);
    EXPECT_EQ(QVR::ReportErrorToEventLogV(0x8215FFFF, CLSID_VarnoCasperon, IID_IVarnoCasperon), S_FALSE);
    ::unsetenv("TESSALY_EVENTLOG");
    CComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"x("strings":["User name guest is invalid. (0x8215042f)"])x"), std::string::npos)
        << lines[0];
}

// Removal is tried while the source is absent and again after it was added, so a removal without
// effect and one with effect are both covered.
TEST(EventSource, RegistrationNamesTheModulesResourceFile) {
    registerProgId(CLSID_VarnoCasperon, "XBSDK.VarnoCasperon.1");
    QVR::RegisterEventLogSource(false, CLSID_VarnoCasperon, 0);
    EXPECT_FALSE(tessaly::os::isEventSourceRegistered("XBSDK.VarnoCasperon.1"))
        << "removing none changes nothing";
    QVR::RegisterEventLogSource(true, CLSID_VarnoCasperon, 0);
    EXPECT_TRUE(tessaly::os::isEventSourceRegistered("XBSDK.VarnoCasperon.1"));
    QVR::RegisterEventLogSource(false, CLSID_VarnoCasperon, 0);
    EXPECT_FALSE(tessaly::os::isEventSourceRegistered("XBSDK.VarnoCasperon.1"));
}

// The filters are read beside the running program once per module, so each row runs a copy of the probe with
// its own casperon.config. The probe reports 0x82150428 and 0x8215042A under each of two classes.
struct FilterRow {
    // Becomes part of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // An empty text means that no file is written.
    const char* config;
    std::vector<std::string> logged; // "<source> <code>"
};

class Filters : public ::testing::TestWithParam<FilterRow> {};

// The probe goes class by class, with 0x82150428 before 0x8215042a; the hex digits are lower case
// because they are cut from the logged text.
const std::vector<std::string> everything{"XBSDK.VarnoCasperon.1 0x82150428",
                                          "XBSDK.VarnoCasperon.1 0x8215042a", "Odd'Name\" 0x82150428",
                                          "Odd'Name\" 0x8215042a"};

// The ProgIDs are registered before the probe starts, as its entries must carry them. The log
// lines are then cut down to pairs of source and code, and the comparison covers their order and
// count too.
TEST_P(Filters, LeaveOutWhatTheyName) {
    const FilterRow& row = GetParam();
    registerProgId(CLSID_VarnoCasperon, "XBSDK.VarnoCasperon.1");
    registerProgId(CLSID_Other, "Odd'Name\"");
    ProgramBeside probe("qvr_report_probe");
    if (*row.config)
        probe.write("casperon.config", row.config);
    const auto log = probe.folder() / "events.jsonl";
    const auto result =
        probe.run({tessaly::com::formatGuid(CLSID_VarnoCasperon), tessaly::com::formatGuid(CLSID_Other)},
                  {"TESSALY_EVENTLOG=" + log.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> logged;
    for (const auto& line : linesOf(log)) {
        // The 10 is the length of the searched text, so the position is the first character of the
        // name.
        const auto source = line.find("\"source\":\"") + 10;
        const auto code = line.find("(0x");
        // The end is found by the type member that follows, not by the next quote, because
        // Odd'Name" is stored with an escaped quote inside it.
        std::string name = line.substr(source, line.find("\",\"type\"") - source);
        if (const auto escaped = name.find("\\\""); escaped != std::string::npos)
            name.replace(escaped, 2, "\"");
        // Adding 1 steps over the parenthesis, and 10 is the length of 0x82150428.
        logged.push_back(name + " " + line.substr(code + 1, 10));
    }
    EXPECT_EQ(logged, row.logged);
}

// A missing or malformed file, one without filters and one switched off let every entry through.
// An enable list admits only what it names and wants codes in lower case, so 0x8215042A there
// matches nothing; a disable list accepts either case. The names of the elements around a value do
// not matter in these rows, nor does an extra element around eventLog.
INSTANTIATE_TEST_SUITE_P(
    Rows, Filters,
    ::testing::Values(
        FilterRow{"noFile", "", everything}, FilterRow{"malformedFile", "<config><eventLog>", everything},
        FilterRow{"noFilters", "<config><eventLog/></config>", everything},
        FilterRow{
            "switchedOff",
            "<config><eventLog enable='false'><filters opcode='disable'><e>0x82150428</e><e>0x8215042a</e>"
            "</filters></eventLog></config>",
            everything},
        FilterRow{
            "enableOneCode",
            "<config><a><eventLog><filters opcode='enable'><code>0x82150428</code></filters></eventLog></a>"
            "</config>",
            {"XBSDK.VarnoCasperon.1 0x82150428", "Odd'Name\" 0x82150428"}},
        FilterRow{"enableUpperCaseIsNotRecognised",
                  "<config><eventLog><filters "
                  "opcode='enable'><code>0x8215042A</code></filters></eventLog></config>",
                  {}},
        FilterRow{
            "enableOneSource",
            "<config><eventLog><filters opcode='enable'>XBSDK.VarnoCasperon.1</filters></eventLog></config>",
            {"XBSDK.VarnoCasperon.1 0x82150428", "XBSDK.VarnoCasperon.1 0x8215042a"}},
        FilterRow{
            "enableASourceWithQuotes",
            "<config><eventLog><filters opcode='enable'><s>Odd'Name\"</s></filters></eventLog></config>",
            {"Odd'Name\" 0x82150428", "Odd'Name\" 0x8215042a"}},
        FilterRow{
            "disableUpperCaseCode",
            "<config><eventLog><filters opcode='disable'><c>0x8215042A</c></filters></eventLog></config>",
            {"XBSDK.VarnoCasperon.1 0x82150428", "Odd'Name\" 0x82150428"}},
        FilterRow{
            "disableLowerCaseCode",
            "<config><eventLog><filters opcode='disable'><c>0x8215042a</c></filters></eventLog></config>",
            {"XBSDK.VarnoCasperon.1 0x82150428", "Odd'Name\" 0x82150428"}},
        FilterRow{
            "disableASource",
            "<config><eventLog><filters opcode='disable'><s>XBSDK.VarnoCasperon.1</s></filters></eventLog>"
            "</config>",
            {"Odd'Name\" 0x82150428", "Odd'Name\" 0x8215042a"}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
