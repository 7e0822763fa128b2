// The e-mail and launch steps through programs of the test's own: a recording xdg-email (and one that fails,
// one that cannot start, none to name the mail handler), and a recording program to launch on a received
// name made of quotes, blanks, $(...), ";" and a line break.
#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "execution_fixture.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;

// The name holds what a shell or a splitter of command lines would act on: double quotes, blanks,
// $(...), a semicolon and a line break. Were it expanded by a shell, touch would leave a file
// called pwned, which the launch test looks for.
constexpr char kAwkwardName[] = "Scan \"q\" $(touch pwned); rm x\nline.pdf";

// Each test switches on one step of a flow, and Run executes it on the same received file and
// hands back the first report. Reports arrive while WaitFor serves this thread's apartment, but
// the programs' arguments come from records that another process writes. A report can be here
// before its record is, so the tests wait for Mails() or Launches() separately.
class MailAndLaunch : public Execution {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Execution::SetUp());
        callback = NewCallback();
        received = ftpRoot / "in" / kAwkwardName;
        Write(received, "scan");
    }
    void TearDown() override {
        // The test's own reference goes first, while what the base fixture set up still stands.
        callback.Release();
        Execution::TearDown();
    }
    // One execution of the received file, reported to the callback: its one report.
    FlowEvent Run(IVarnoXBFlow* flow) {
        // The mark, the records and the events are reset before Execute, so that a test with
        // several runs reads just the lines, records and reports of its latest one.
        Mark();
        ClearRecords();
        callback->events.clear();
        EXPECT_EQ(flow->Execute(CComBSTR(std::string_view(received.string())), CComBSTR(u""), 0, 0,
                                VARIANT_FALSE, callback),
                  S_OK);
        EXPECT_TRUE(WaitFor([&] { return !callback->events.empty(); }));
        // After a timeout an empty FlowEvent comes back, so the caller's comparison fails instead
        // of front() being called on an empty vector.
        return callback->events.empty() ? FlowEvent{} : callback->events.front();
    }
    CComPtr<FlowCallback> callback;
    fs::path received;
};

TEST_F(MailAndLaunch, TheMailProgramGetsTheFileAsOneAttachment) {
    const CComPtr<IVarnoXBFlow> flow = NewFlow({{u"SendEmail", CComVariant(true)}});
    const FlowEvent reported = Run(flow);
    EXPECT_EQ(reported,
              (FlowEvent{"SendEmail", "QVR.SendEmail",
                         "Launched New message window and attached the file.\r\n" + received.string(), 0}));
    ASSERT_TRUE(WaitFor([&] { return Mails().size() == 1; }));
    // Subject and body are both the bare file name with a semicolon after it, while --attach
    // carries the full path as a single argument, line break included.
    const std::string text = std::string(kAwkwardName) + ";";
    EXPECT_EQ(Mails()[0], (std::vector<std::string>{"--utf8", "--subject", text, "--body", text, "--attach",
                                                    received.string()}));
    EXPECT_EQ(EventIds(EventsSinceMark(), "XBSDK.VarnoFlowLgcy.1"),
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(TLB_QVR_I_SND_MAIL_SUCCESS)}));
    EXPECT_EQ(Read(received), "scan") << "the e-mail step leaves the file where it is";
}

TEST_F(MailAndLaunch, AMailProgramThatFailsOrIsMissingIsAFailure) {
    const CComPtr<IVarnoXBFlow> flow = NewFlow({{u"SendEmail", CComVariant(true)}});
    const FlowEvent failed{"error", "QVR.SendEmail",
                           "Failed to launch the New message window for the file.\r\n" + received.string(),
                           0};
    FailMail();
    EXPECT_EQ(Run(flow), failed) << "xdg-email ended with 1";
    const auto records = EventsSinceMark();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, static_cast<std::uint32_t>(TLB_QVR_E_SND_MAIL_FAIL));
    EXPECT_EQ(records[0].type, 1);

    // Without a handler the report is the same as for a failing program, so the empty Mails() is
    // what tells the two apart. The handler is named again afterwards, or the next case would stop
    // here too and never try to start xdg-email.
    NameMailHandler(false);
    EXPECT_EQ(Run(flow), failed) << "no mailto handler";
    EXPECT_TRUE(Mails().empty()) << "nothing was started";
    NameMailHandler(true);

    // An xdg-email that cannot be started: what a desktop program would show in a box is in the event log.
    Write(bin / "xdg-email", "#!/nonexistent/interpreter\n");
    // The execute permission is set so that the start fails because of the missing interpreter and
    // not for want of permission.
    fs::permissions(bin / "xdg-email", fs::perms(0700));
    EXPECT_EQ(Run(flow), failed);
    const auto logged = EventsSinceMark();
    // This failure leaves two records where the failing program left one: first the text about the
    // mail system, then the failure of the step. The size is asserted because both are indexed
    // below.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].eventId, static_cast<std::uint32_t>(TLB_QVR_I_GENERIC_STRING));
    EXPECT_EQ(logged[0].type, 1);
    EXPECT_TRUE(
        logged[0].strings.at(0).starts_with("Draventh: The mail system could not be started or is invalid."))
        << logged[0].strings.at(0);
    EXPECT_EQ(logged[1].eventId, static_cast<std::uint32_t>(TLB_QVR_E_SND_MAIL_FAIL));
}

// One set of launch options with the argument list the program must receive. An "@" stands for the
// received path and may sit inside an argument: "--file=@" becomes "--file=" followed by the path.
struct LaunchCase {
    const char16_t* cmdArg;
    LONG type;
    std::vector<std::string> arguments; // with @ for the received path
    const char* reported;               // the command line the report names after the program
};

// The type picks which placeholder becomes the path: <image> for 1 and 4, <text> for 2. The other
// one is passed on literally, as in type 1 with both. Quotes in CmdArg group words and are
// removed, so 'a b' arrives as the one argument a b, but quotes within the path itself must
// survive.
TEST_F(MailAndLaunch, TheReceivedPathIsOneArgumentWhateverItHolds) {
    const LaunchCase cases[] = {
        {u"--before <image> --after", 1, {"--before", "@", "--after"}, "--before <image> --after"},
        {u"--before <text> --after", 2, {"--before", "@", "--after"}, "--before <text> --after"},
        {u"--before <image> --after <text>",
         4,
         {"--before", "@", "--after", "<text>"},
         "--before <image> --after <text>"},
        {u"--before <text> --after <image>",
         1,
         {"--before", "<text>", "--after", "@"},
         "--before <text> --after <image>"},
        {u"-o \"<image>\" --title 'a b'", 1, {"-o", "@", "--title", "a b"}, "-o \"<image>\" --title 'a b'"},
        {u"--file=<image>", 1, {"--file=@"}, "--file=<image>"},
        // Without arguments the type's placeholder stands in.
        {u"", 1, {"@"}, "<image>"},
        {u"", 2, {"@"}, "<text>"},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(tessaly::com::toUtf8(c.cmdArg) + " type " + std::to_string(c.type));
        const CComPtr<IVarnoXBFlow> flow =
            NewFlow({{u"LaunchPgm", CComVariant(true)},
                     {u"LaunchPgm/AppPath", CComVariant(CComBSTR(std::string_view(launcher.string())))},
                     {u"LaunchPgm/CmdArgType", CComVariant(c.type)},
                     {u"LaunchPgm/CmdArg", CComVariant(c.cmdArg)}});
        // The report shows the command line with its placeholder unexpanded, so the path appears
        // in it just once, on the line after.
        const std::string command = launcher.string() + " " + c.reported;
        EXPECT_EQ(Run(flow),
                  (FlowEvent{"LaunchPgm", "QVR.LaunchPgm",
                             "Launched the application " + command + ".\r\n" + received.string(), 0}));
        ASSERT_TRUE(WaitFor([&] { return Launches().size() == 1; }));
        std::vector<std::string> expected;
        // The argument is copied because the case is const and the path is written into it. One
        // "@" is replaced, which is as many as any argument here has.
        for (std::string argument : c.arguments) {
            if (const auto at = argument.find('@'); at != std::string::npos)
                argument.replace(at, 1, received.string());
            expected.push_back(argument);
        }
        EXPECT_EQ(Launches()[0], expected);
        // The name's line break breaks the log line as well.
        EXPECT_TRUE(WaitFor([&] { return Contains(FlowLogSinceMark(), "line.pdf Finished"); }));
    }
    // touch was given a relative name, so its file would land in the working folder of whatever
    // ran it; the root folder and the test's root are looked at.
    EXPECT_FALSE(fs::exists("/pwned"));
    EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(MailAndLaunch, AProgramThatCannotStartIsReportedAsFailed) {
    // Neither CmdArg nor CmdArgType is set, yet the report ends in <image>, as it does for type 1
    // with empty arguments.
    const CComPtr<IVarnoXBFlow> flow = NewFlow(
        {{u"LaunchPgm", CComVariant(true)}, {u"LaunchPgm/AppPath", CComVariant(u"/nonexistent/program")}});
    EXPECT_EQ(Run(flow), (FlowEvent{"error", "QVR.LaunchPgm",
                                    "Failed to launch the application /nonexistent/program <image>.\r\n" +
                                        received.string(),
                                    0}));
    EXPECT_EQ(EventIds(EventsSinceMark(), "XBSDK.VarnoFlowLgcy.1"),
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(TLB_QVR_E_LNH_APP_FAIL)}));
}

} // namespace
} // namespace draventh::testing
