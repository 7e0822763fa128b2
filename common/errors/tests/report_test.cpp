// Reports: the texts they find, the ErrorInfos chain they extend in the thread's error information, and the
// HRESULT they answer.
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "error_test_support.h"
#include "errors/error_reporter.h"
#include "errors/hr_exception.h"
#include "errors/report.h"

namespace {

using namespace QVR::testing;

constexpr IID IID_Unregistered{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID GUID_Earlier{0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

using Casperon = QVR::CVarnoXBErrReporter<void, &CLSID_VarnoCasperon, &IID_IVarnoCasperon>;

// The entry a report of 0x8215040B by the application object writes.
const std::string invalidProgId = "<ErrorInfo><HR>0x8215040b</HR><Source>XBSDK.VarnoCasperon.1</Source>"
                                  "<GUID>IVarnoCasperon</GUID><Description>Invalid ProgID. (0x8215040b)"
                                  "</Description></ErrorInfo>";

class Report : public ::testing::Test {
protected:
    // The names must be in the registry before a report looks them up, and the thread must start
    // without error information.
    Report() {
        registerProgId(CLSID_VarnoCasperon, "XBSDK.VarnoCasperon.1");
        registerInterface(IID_IVarnoCasperon, "IVarnoCasperon");
        SetErrorInfo(0, nullptr);
    }
};

// A report writes the code with 0x and the interface by its registered name, unlike an entry
// raised by the exception.
TEST_F(Report, AReportNamesTheClassAndTheRegisteredInterface) {
    EXPECT_EQ(Casperon::ReportError(0x8215040B), static_cast<HRESULT>(0x8215040B));
    EXPECT_EQ(takeDescription(), "<ErrorInfos>" + invalidProgId + "</ErrorInfos>\n");
}

struct ChainRow {
    const char* name;
    void (*earlier)();   // what the thread holds before the report
    HRESULT supports;    // the failed callee's answer for its interface
    const char* entries; // what comes before the report's own entry
};

// Takes the registry entries and the cleared thread from Report, and the rows from
// WithParamInterface.
class Chain : public Report, public ::testing::WithParamInterface<ChainRow> {};

TEST_P(Chain, TheReportExtendsWhatTheFailedCallLeft) {
    const ChainRow& row = GetParam();
    // Runs after the fixture has cleared the thread and before the report that may pick up what it
    // leaves.
    row.earlier();
    FailedCallee callee(row.supports);
    EXPECT_EQ(Casperon::ReportErrorAfter({&callee, IID_IVarnoXBService}, 0x8215040B),
              static_cast<HRESULT>(0x8215040B));
    EXPECT_EQ(takeDescription(),
              std::string("<ErrorInfos>") + row.entries + invalidProgId + "</ErrorInfos>\n");
}

// Plain information carries no HRESULT, so its entry borrows 0x8215040b from the new report. A
// text that is already an ErrorInfos document gives its entries unchanged, without a second root
// and without GUID_Earlier. When the callee answers S_FALSE, the information cannot come from its
// call and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, Chain,
    ::testing::Values(
        ChainRow{"plainEarlierError",
                 [] { setPlainErrorInfo(u"Disk on fire", u"Other.Component.1", GUID_Earlier, 12); }, S_OK,
                 "<ErrorInfo><HR>0x8215040b</HR><Source>Other.Component.1</Source>"
                 "<GUID>{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}</GUID><Description>Disk on fire</Description>"
                 "<HelpContextID>12</HelpContextID></ErrorInfo>"},
        ChainRow{"errorInfosEarlierError",
                 [] {
                     setPlainErrorInfo(u"<ErrorInfos><ErrorInfo><HR>0x82150428</HR></ErrorInfo></ErrorInfos>",
                                       u"", GUID_Earlier);
                 },
                 S_OK, "<ErrorInfo><HR>0x82150428</HR></ErrorInfo>"},
        ChainRow{"earlierErrorOfAnotherCall", [] { setPlainErrorInfo(u"Stale", u"Old", GUID_Earlier); },
                 S_FALSE, ""},
        ChainRow{"noEarlierError", [] {}, S_OK, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// With no failed call named, nothing links the earlier information to this report, so the new
// chain replaces it.
TEST_F(Report, EarlierErrorInformationWithoutAFailedCallIsNotJoined) {
    setPlainErrorInfo(u"Left by an earlier failure", u"Old", GUID_Earlier);
    Casperon::ReportError(0x8215040B);
    EXPECT_EQ(takeDescription(), "<ErrorInfos>" + invalidProgId + "</ErrorInfos>\n");
}

// Three entries build up in order. Raise first turns the plain information into one with the
// exception's code 80004005, then adds its own, which has no source or description because none
// was set. The report appends the last entry, recognisable by its 0x prefix.
TEST_F(Report, TheRaisedExceptionJoinsTheReportThatCatchesIt) {
    FailedCallee callee(S_OK);
    ISupportErrorInfo* variable = &callee;
    try {
        QVR::CHRException<ISupportErrorInfo> guard(&variable, IID_IVarnoXBService);
        setPlainErrorInfo(u"Load failed", u"XBSDK.VarnoXBLocalProfiles.1", GUID_Earlier);
        guard = E_FAIL;
        FAIL() << "a failure throws";
    } catch (const QVR::CHRException<ISupportErrorInfo>& e) {
        e.Raise();
        EXPECT_EQ(Casperon::ReportErrorAfter(e.Call(), 0x82150428), static_cast<HRESULT>(0x82150428));
    }
    EXPECT_EQ(
        takeDescription(),
        "<ErrorInfos>"
        "<ErrorInfo><HR>80004005</HR><Source>XBSDK.VarnoXBLocalProfiles.1</Source>"
        "<GUID>{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}</GUID><Description>Load "
        "failed</Description></ErrorInfo>"
        "<ErrorInfo><HR>80004005</HR><GUID>{E0BD16EC-C4E2-47EC-BA19-4E41AE357156}</GUID></ErrorInfo>"
        "<ErrorInfo><HR>0x82150428</HR><Source>XBSDK.VarnoCasperon.1</Source><GUID>IVarnoCasperon</GUID>"
        "<Description>IVarnoCasperon::CreateInstance Failed! (0x82150428)</Description></ErrorInfo>"
        "</ErrorInfos>\n");
}

// The two forms treat a failing GetSource differently: a report skips that element and still reads
// the GUID and description, while the exception stops there and keeps only the code. That code is
// 0 because SetError with a text sets no HRESULT.
TEST_F(Report, AGetterThatFailsLeavesItsChildOutOfAReportButEndsTheExceptionsEntry) {
    FailedCallee callee(S_OK);
    SourcelessErrorInfo earlier;
    SetErrorInfo(0, &earlier);
    Casperon::ReportErrorAfter({&callee, IID_IVarnoXBService}, 0x8215040B);
    EXPECT_EQ(takeDescription(), "<ErrorInfos><ErrorInfo><HR>0x8215040b</HR>"
                                 "<GUID>{00000000-0000-0000-0000-000000000000}</GUID>"
                                 "<Description>No source</Description></ErrorInfo>" +
                                     invalidProgId + "</ErrorInfos>\n");

    // The first takeDescription removed the object from the thread, so it is set again.
    SetErrorInfo(0, &earlier);
    ISupportErrorInfo* variable = &callee;
    QVR::CHRException<ISupportErrorInfo> guard(&variable, IID_IVarnoXBService);
    guard.SetError("Own", "Own.Source", nullptr, 0);
    EXPECT_EQ(takeDescription(), "<ErrorInfos><ErrorInfo><HR>0</HR></ErrorInfo>"
                                 "<ErrorInfo><HR>0</HR><Source>Own.Source</Source>"
                                 "<GUID>{E0BD16EC-C4E2-47EC-BA19-4E41AE357156}</GUID>"
                                 "<Description>Own</Description></ErrorInfo></ErrorInfos>\n");
    // The object lives on the stack, so the thread must hold no reference when the test ends; a
    // count of 1 shows that all were given back.
    EXPECT_EQ(earlier.references, 1u);
}

// The system text ends in a carriage return and a line feed, each shown as one space before the
// code. The null class has no ProgID, so its GUID becomes the source.
TEST_F(Report, ASystemTextKeepsItsLineBreakAsTwoSpaces) {
    EXPECT_EQ(QVR::ReportError(E_FAIL, GUID_NULL, IID_Unregistered), E_FAIL);
    EXPECT_EQ(takeDescription(), "<ErrorInfos><ErrorInfo><HR>0x80004005</HR>"
                                 "<Source>{00000000-0000-0000-0000-000000000000}</Source>"
                                 "<GUID>{11111111-2222-3333-4444-555555555555}</GUID>"
                                 "<Description>Unspecified error  (0x80004005)</Description>"
                                 "</ErrorInfo></ErrorInfos>\n");
}

// Inserts are treated as plain text and escaped when the XML is written. An ampersand that already
// begins an entity is escaped again, so a reader of the XML gets back the very characters passed
// in.
TEST_F(Report, InsertsTakeTheirArguments) {
    const struct {
        HRESULT hr;
        std::string insert;
        const char* description;
    } rows[] = {
        {static_cast<HRESULT>(0x8215042A), "C:/scans",
         "User directory C:/scans cannot be added. It is invalid, or does not exist. (0x8215042a)"},
        {static_cast<HRESULT>(0x8215042F), "<b>&amp;",
         "User name &lt;b&gt;&amp;amp; is invalid. (0x8215042f)"},
    };
    for (const auto& row : rows) {
        Casperon::ReportError(row.hr, row.insert);
        EXPECT_NE(takeDescription().find(std::string("<Description>") + row.description + "</Description>"),
                  std::string::npos)
            << row.insert;
    }
    // An integer argument is accepted as well and appears in decimal.
    Casperon::ReportError(0x8215043C, 2121);
    EXPECT_NE(takeDescription().find("<Description>FTP port 2121 is invalid."), std::string::npos);
}

// Without a text the XML is never built, so the information already on the thread survives.
TEST_F(Report, ACodeWithoutTextAnswersUnexpectedAndLeavesTheThreadAlone) {
    setPlainErrorInfo(u"Kept", u"Old", GUID_Earlier);
    EXPECT_EQ(Casperon::ReportError(0x8215FFFF), E_UNEXPECTED);
    EXPECT_EQ(takeDescription(), "Kept");
}

// The second argument is only the answer; the thread still gets an entry for the first.
TEST_F(Report, ReportErrorRetAnswersTheOtherCode) {
    EXPECT_EQ(Casperon::ReportErrorRet(0x82150428, S_OK), S_OK);
    EXPECT_NE(takeDescription().find("<HR>0x82150428</HR>"), std::string::npos);
}

} // namespace
