// Received files reaching their flow, end to end: Casperon with the flow manager, the test flow, the legacy
// flow and Quarrine as real processes on the test's private bus, curl and Python's ftplib as copiers. The
// flows are Kortaval's; the copier collection and the PC's profiles are Casperon's stand-ins.
#include <regex>

#include "Draventh.h"
#include "quarrine_program.h"
#include "scan_notifier/scan_file_record.h"
#include "service_event_text.h"
#include "test_flow.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using casperon::testing::BusNamePid;
using casperon::testing::CallBus;
using casperon::testing::ServiceEventSink;
using testing::Eventually;
using testing::FreePort;

// Start() puts all four flows into each data file, so a wrong choice shows up as another flow's
// instance number. They are reached by four ways: named in the instruction, taken as default,
// through the copier's profile and through the PC's profile.
constexpr const char* kScanFlow = "flow-scan";
constexpr const char* kDefaultFlow = "flow-default";
constexpr const char* kCopierFlow = "flow-copier";
constexpr const char* kPcFlow = "flow-pc";
// Quotes and brackets that would end a literal of an XPath and select every flow.
constexpr const char* kHostile = "x'] | *[name()!='\"y";

// A copier: log-in, then by mode: "cwd" changes to the instruction and stores each file; "stor" stores each
// file under the instruction; "kill" changes to it, stores all files but the last, starts the last and waits
// to be killed; "hold" changes to it, stores each file and keeps the session open. QUIT at the end.
constexpr const char* kCopier = R"(
import ftplib, os, sys, time
port, mode, instruction, files = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
ftp = ftplib.FTP(timeout=30)
ftp.connect('127.0.0.1', port)
ftp.login('scanner', 'pw')
if mode != 'stor':
    ftp.cwd(instruction)
for i, path in enumerate(files):
    name = os.path.basename(path)
    if mode == 'kill' and i == len(files) - 1:
        conn = ftp.transfercmd('STOR ' + name)
        conn.sendall(b'x' * 65536)
        print('started', flush=True)
        time.sleep(60)
    with open(path, 'rb') as f:
        ftp.storbinary('STOR ' + (instruction + '/' + name if mode == 'stor' else name), f)
if mode == 'hold':
    print('stored', flush=True)
    time.sleep(60)
ftp.quit()
)";

// One flow element of the test flow's class; only the id and the default mark differ. The id also
// serves as the Name property, and it goes in unescaped, so it must hold no XML special
// characters.
std::string Flow(const std::string& id, bool isDefault = false) {
    return R"(<flow progid="Kortaval.TestFlow" deleteonrevoke="false" defaultflow=")" +
           std::string(isDefault ? "true" : "false") + R"(" id=")" + id +
           R"(" desc="d" last_used="t"><flowdata><prop name="Name">)" + id +
           R"(</prop></flowdata><count persist="false"></count></flow>)";
}

// For "flow-scan" this gives "uri:scan/qvr@@f=flow-scan@h=PC01". An empty id leaves "f=" without a
// value, which is the case of the default flow.
std::string Instruction(const std::string& flowId) {
    return "uri:scan/qvr@@f=" + flowId + "@h=PC01";
}

// Runs the whole chain and looks at its traces. A test calls Start(), sends files with Copier()
// and then reads what the flow process wrote to its calls file, what the record lists and which
// errors the sink got. These files outlive a process, so SetUp() removes them before each test.
class HandOffProgram : public testing::QuarrineProgram {
protected:
    void SetUp() override {
        QuarrineProgram::SetUp();
        casperon::testing::RegisterStandInLocalProfiles();
        // The test flow and the libraries below must be registered before the bus reads its
        // configuration again, and before any program asks for their classes.
        const auto flow = tessaly::testing::runProcess({TEST_FLOW_EXECUTABLE, "/RegServer"});
        ASSERT_EQ(flow.exitCode, 0) << flow.err;
        for (const auto& argv : std::vector<std::vector<std::string>>{{REGSVR32, KORTAVAL_LIBRARY},
                                                                      {REGSVR32, ZEPHRANI_LIBRARY},
                                                                      {DRAVENTH_EXECUTABLE, "/RegServer"}}) {
            const auto registered = tessaly::testing::runProcess(argv);
            ASSERT_EQ(registered.exitCode, 0) << argv[0] << registered.out << registered.err;
        }
        // Makes the bus daemon look at its service files again, so that the servers registered
        // just above can be started by name.
        if (GVariant* reloaded = CallBus("ReloadConfig", nullptr, nullptr))
            g_variant_unref(reloaded);
        root = tessaly::os::dataRoot();
        ftpRoot = QVR::GetFtpRootFolder();
        // Uploads never replace a file: each test begins with an empty FTP root.
        fs::remove_all(ftpRoot);
        fs::create_directories(ftpRoot);
        // Calls or failure orders left from an earlier test would be counted in this one.
        for (const char* name : {kTestFlowCallsFile, kTestFlowFailFile})
            fs::remove(root / name);
        fs::remove(CScanFileRecord::Path());
        port = FreePort();
        script = program.folder() / "copier.py";
        std::ofstream(script) << kCopier;
        // Each file's content holds its own name, so a test can tell that the right file arrived
        // and not just one of that name.
        for (const char* name : {"a.pdf", "b.tif", "c.pdf", "job.xml"})
            std::ofstream(program.folder() / name) << "the content of " << name;
        scans = program.folder() / "Scans";
        fs::create_directories(scans);
    }
    void TearDown() override {
        // The references into other processes go first, while those processes still run; the base
        // class then takes down the programs.
        sinkHeld.Release();
        held.clear();
        QuarrineProgram::TearDown();
        // The flow servers are started through the bus and not by the fixture, so they are looked
        // up by bus name. The test for a positive pid matters: kill() with 0 or -1 would signal
        // the test's own process group or nearly every process of the user.
        for (const CLSID& flow : {CLSID_TestFlow, CLSID_VarnoFlowLgcy})
            if (const pid_t pid = BusNamePid(tessaly::com::busNameOfClass(flow)); pid > 0) {
                ::kill(pid, SIGTERM);
                // Waits for the end, or the next test could meet a server that is about to go.
                EXPECT_TRUE(Eventually([&] { return casperon::testing::ProcessGone(pid); }));
            }
    }

    // The data file with the flows, the copiers and the PC's profiles; the FTP service keeps the originals.
    // Then Quarrine, started as a user starts it, serving the FTP service of that file.
    void Start(const std::string& copiers = "", const std::string& profiles = "") {
        const std::string flows = "<flows name=\"flows\">" + Flow(kScanFlow) + Flow(kDefaultFlow, true) +
                                  Flow(kCopierFlow) + Flow(kPcFlow) + "</flows>";
        // Each pair is a text and its replacement. The first adds flows, copiers and profiles at
        // the end of the document. The second turns one property from false to true; its search
        // text runs on into the name of the property behind it, which ties it to that one place.
        ASSERT_NO_FATAL_FAILURE(MakeDataFile(
            port, {{"</casperon>", flows + "<copiers name=\"xbtools_Copiers\">" + copiers +
                                       "</copiers><profiles name=\"xbtools_AvailableProfiles\">" + profiles +
                                       "</profiles></casperon>"},
                   {"persist=\"true\"><value>false</value><default>false</default></property><property "
                    "name=\"backward_compatible\"",
                    "persist=\"true\"><value>true</value><default>false</default></property><property "
                    "name=\"backward_compatible\""}}));
        StartQuarrine({});
        // The process is up before its port is. A log-in that works shows that the accounts have
        // arrived and the server listens, so no test sends files too early.
        ASSERT_TRUE(Eventually([&] { return Curl(port, "scanner:pw").exitCode == 0; })) << QuarrineLog();
    }

    // The copier's session, while this thread serves the events it causes.
    tessaly::testing::ProcessResult Copier(const std::string& mode, const std::string& instruction,
                                           const std::vector<std::string>& names) {
        // The order follows the script's sys.argv: port, mode, instruction, then the files with
        // their full paths.
        std::vector<std::string> argv{TESSALY_PYTHON, script.string(), std::to_string(port), mode,
                                      instruction};
        for (const std::string& name : names)
            argv.push_back((program.folder() / name).string());
        return testing::Serving([&] { return tessaly::testing::runProcess(argv, std::chrono::seconds(60)); });
    }

    // One string for each line the test flow wrote. With no file yet the list is empty, which is
    // how tests see that nothing was handed over.
    std::vector<std::string> Calls() const {
        std::ifstream in(root / kTestFlowCallsFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The Execute calls once count of them came, without the flow object's instance: "scanned job window
    // cookie keep callback", separated by spaces.
    std::vector<std::string> Executed(std::size_t count) {
        // The outcome of the wait is not looked at: with too few calls the caller's comparison
        // fails and shows what did come.
        Eventually([&] { return Calls().size() >= count; });
        // A moment more for a call too many.
        g_usleep(300000);
        std::vector<std::string> calls;
        for (const std::string& line : Calls()) {
            std::vector<std::string> fields;
            std::stringstream in(line);
            for (std::string field; std::getline(in, field, '\t');)
                fields.push_back(field);
            std::string call;
            // Fields 0 and 1, the method and the instance, are skipped. "Execute", "7",
            // "/r/a.pdf", "", "0", "0", "keep", "nocallback" becomes "/r/a.pdf  0 0 keep
            // nocallback": the empty job field stays visible as two spaces, which the tests
            // without a job file expect.
            for (std::size_t i = 2; i < fields.size(); ++i)
                call += (i > 2 ? " " : "") + fields[i];
            // A line that is no Execute goes back whole, so an unexpected call spoils the
            // comparison and is not lost.
            calls.push_back(fields.size() > 1 && fields[0] == "Execute" ? call : line);
        }
        return calls;
    }
    std::string InFtpRoot(const std::string& name) const { return (fs::path(ftpRoot) / name).string(); }
    // The flow object's number of the flow, as the flow object answers it to this process, which keeps the
    // flow's handler: while a handler holds it, every process gets the same flow object.
    std::string InstanceOf(const char* id) {
        // Goes from the application to the flows, to the flow with this id and to its Instance
        // property. A test calls this before it sends files, so that Quarrine then gets the object
        // whose number is already known.
        CComPtr<IDispatch> created;
        CComPtr<IVarnoXBFlows> flows;
        CComPtr<IVarnoXBFlow> flow;
        CComVariant instance;
        EXPECT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""),
                                              CComVariant(), &created),
                  S_OK);
        if (!created ||
            FAILED(created->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows))) ||
            FAILED(flows->get_Item(CComVariant(CComBSTR(std::string_view(id))), &flow)) ||
            FAILED(flow->get_Property(CComBSTR(u"Instance"), &instance)))
            return "<none>";
        // Keeps the object alive until TearDown(); released here, the flow could be made anew with
        // another number for the hand-off.
        held.push_back(flow);
        return tessaly::com::toUtf8(tessaly::com::view(instance.bstrVal));
    }
    // The events of the FTP receive service, through its connection point.
    CComObject<ServiceEventSink>* Advise() {
        // Start() does not set service up for these tests, and the queries below go through it.
        Attach();
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(
            service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
        EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoXBServiceEvents, &point), S_OK);
        CComObject<ServiceEventSink>* sink = nullptr;
        CComObject<ServiceEventSink>::CreateInstance(&sink);
        // Takes the reference that keeps the sink alive; the pointer returned is valid until
        // TearDown() releases it.
        sinkHeld = static_cast<IDispatch*>(sink);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sinkHeld, &cookie), S_OK);
        return sink;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. The errors stay
    // in the order of arrival, which the tests with pairs of errors rely on.
    static std::vector<std::string> Errors(const ServiceEventSink* sink) {
        std::vector<std::string> errors;
        for (const std::string& event : sink->events)
            if (event.rfind("OnFTPError", 0) == 0)
                errors.push_back(event);
        return errors;
    }
    // What xmllint reads in the record.
    std::string Xpath(const std::string& expression) const {
        const auto result =
            tessaly::testing::runProcess({"xmllint", "--xpath", expression, CScanFileRecord::Path()});
        // The failure text equals no expected value. Inside Eventually, a record that does not
        // exist yet is thus simply one more try.
        if (result.exitCode != 0)
            return "<xmllint: " + result.err + ">";
        std::string text = result.out;
        // xmllint ends its output with a newline; without this, a count would read "2\n" and not
        // "2".
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // The path to the current user's entries alone, so other users' files never enter the counts.
    std::string UserFiles() const { return "/ScanFiles/User[@Name='" + CurrentUserName() + "']/File"; }

    fs::path root, script, scans;
    std::string ftpRoot;
    std::uint16_t port = 0;
    CComPtr<IDispatch> sinkHeld;
    std::vector<CComPtr<IVarnoXBFlow>> held;
};

// The name becomes the last part of the test's name, where GoogleTest takes only letters, digits
// and underscores.
struct ClientCase {
    const char* name;
    bool curl;
};

class CopierJob : public HandOffProgram, public ::testing::WithParamInterface<ClientCase> {};

// The same job is sent by two clients, each in one session. job.xml goes last and must still be
// handed over first.
TEST_P(CopierJob, TheJobFileReachesTheFlowFirstThenTheScansInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string instance = InstanceOf(kScanFlow);
    const std::string instruction = Instruction(kScanFlow);
    if (GetParam().curl) {
        const std::string local = program.folder().string();
        // The braces make curl upload three files in one run. "%40" is "@", so the URL's folder
        // decodes to the same instruction as in the other branch. singlecwd sends it in one CWD;
        // by default curl would split it at the "/" in "scan/qvr" and change folder twice.
        const auto uploaded = tessaly::testing::runProcess(
            {"curl", "-sS", "--ftp-method", "singlecwd", "-u", "scanner:pw", "-T",
             "{" + local + "/a.pdf," + local + "/b.tif," + local + "/job.xml}",
             "ftp://127.0.0.1:" + std::to_string(port) + "/uri:scan/qvr%40%40f=" + kScanFlow + "%40h=PC01/"},
            std::chrono::seconds(60));
        ASSERT_EQ(uploaded.exitCode, 0) << uploaded.err;
    } else {
        const auto uploaded = Copier("cwd", instruction, {"a.pdf", "b.tif", "job.xml"});
        ASSERT_EQ(uploaded.exitCode, 0) << uploaded.err;
    }
    const std::string job = InFtpRoot("job.xml");
    // The second field is the job file, which each call gets, the job file's own call included.
    EXPECT_EQ(Executed(3),
              (std::vector<std::string>{job + " " + job + " 0 0 keep nocallback",
                                        InFtpRoot("a.pdf") + " " + job + " 0 0 keep nocallback",
                                        InFtpRoot("b.tif") + " " + job + " 0 0 keep nocallback"}))
        << QuarrineLog();
    // "Execute" fills positions 0 to 6 and its tab is at 7, so the search from 8 finds the tab
    // behind the instance. What is cut out is "Execute", a tab and the number.
    EXPECT_EQ(Calls()[0].substr(0, Calls()[0].find('\t', 8)), "Execute\t" + instance);

    // The record lists the scans with their times; the job file's output is not recorded.
    ASSERT_TRUE(Eventually([&] { return Xpath("count(" + UserFiles() + ")") == "2"; }));
    EXPECT_EQ(Xpath("string(" + UserFiles() + "[1]/@Name)"), InFtpRoot("a.pdf"));
    EXPECT_EQ(Xpath("string(" + UserFiles() + "[2]/@Name)"), InFtpRoot("b.tif"));
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(Xpath("string(" + UserFiles() + "[2]/@DateandTime)"), iso));

    // The job's hand-off is queued before the scan-job notice.
    ASSERT_TRUE(Logged("UiPort - scan job notice: Received a scan job from 127.0.0.1"));
    const std::string ftpLog = QuarrineLog();
    // The notice has been waited for, so it is in this text. If the hand-off's line were missing,
    // find would give npos, the largest value, and the comparison would fail as well.
    EXPECT_LT(ftpLog.find("CSystemTray::OnProcScanFile(0,"),
              ftpLog.find("UiPort - scan job notice: Received a scan job from"))
        << ftpLog;
}

INSTANTIATE_TEST_SUITE_P(Clients, CopierJob,
                         ::testing::Values(ClientCase{"curl", true}, ClientCase{"ftplib", false}),
                         [](const ::testing::TestParamInfo<ClientCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(HandOffProgram, AnEmptyFlowTokenTakesTheDefaultFlowAndAStorWithTheInstructionHandsEachFileOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string instance = InstanceOf(kDefaultFlow);
    ASSERT_EQ(Copier("cwd", Instruction(""), {"a.pdf"}).exitCode, 0);
    // No job file was sent, so the job field is empty, hence the two spaces.
    ASSERT_EQ(Executed(1), std::vector<std::string>{InFtpRoot("a.pdf") + "  0 0 keep nocallback"});
    EXPECT_EQ(Calls()[0].substr(0, Calls()[0].find('\t', 8)), "Execute\t" + instance);

    // Starts the count afresh, so the two calls below can only come from the second session.
    fs::remove(root / kTestFlowCallsFile);
    // In this mode there is no change of folder; the instruction arrives as the path in front of
    // each STOR's file name.
    const auto stored = Copier("stor", Instruction(kScanFlow), {"b.tif", "c.pdf"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(Executed(2), (std::vector<std::string>{InFtpRoot("b.tif") + "  0 0 keep nocallback",
                                                     InFtpRoot("c.pdf") + "  0 0 keep nocallback"}))
        << QuarrineLog();
}

TEST_F(HandOffProgram, TheLegacyFlowPutsEachReceivedScanIntoItsTargetFolder) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // A legacy flow made and stored as the configuration program does, in the document Quarrine reads.
    CComPtr<IDispatch> created;
    CComPtr<IVarnoXBFlows> flows;
    CComPtr<IVarnoXBFlow> flow;
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""), CComVariant(),
                                          &created),
              S_OK);
    ASSERT_EQ(created->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows)), S_OK);
    // New() gives the flow its id, which is therefore read back below and not chosen by the test.
    ASSERT_EQ(flows->New(CComBSTR(u"XBSDK.VarnoFlowLgcy"), &flow), S_OK);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"MoveToFolder"), CComVariant(true)), S_OK);
    ASSERT_EQ(flow->put_Property(CComBSTR(u"MoveToFolder/TargetPath"),
                                 CComVariant(CComBSTR(std::string_view(scans.string())))),
              S_OK);
    // Quarrine is another process and finds the flow through the document, so it has to be stored
    // before a file arrives that names it.
    ASSERT_EQ(flows->PersistFlowsToXML(), S_OK);
    CComVariant id;
    ASSERT_EQ(flow->get_ID(&id), S_OK);
    held.push_back(flow);

    // The legacy flow writes no calls file; its work is seen by the files that turn up in the
    // target folder.
    const auto sent =
        Copier("cwd", Instruction(tessaly::com::toUtf8(tessaly::com::view(id.bstrVal))), {"a.pdf", "c.pdf"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    for (const char* name : {"a.pdf", "c.pdf"}) {
        const fs::path moved = scans / name;
        ASSERT_TRUE(Eventually([&] { return fs::exists(moved); })) << name << "\n" << QuarrineLog();
        std::ifstream in(moved);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("the content of ") + name);
    }
}

TEST_F(HandOffProgram, AClientKilledInItsThirdUploadHandsOverTheTwoCompletedFiles) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::string> argv{TESSALY_PYTHON, script.string(), std::to_string(port), "kill",
                                  Instruction(kScanFlow)};
    for (const char* name : {"a.pdf", "b.tif", "c.pdf"})
        argv.push_back((program.folder() / name).string());
    {
        tessaly::testing::Subprocess copier(argv);
        // The script prints this after sending 64 KiB of the third file on the data connection,
        // with the upload still open.
        ASSERT_EQ(copier.readLine(std::chrono::seconds(30)), "started");
        // The client's word shows only that it has sent. The log shows that the server knows of
        // the third file too, so the kill falls inside that upload and not before it.
        ASSERT_TRUE(Eventually([&] { return QuarrineLog().find("c.pdf") != std::string::npos; }));
        g_usleep(200000);
        // SIGKILL leaves the client no chance to send QUIT or to finish the transfer; the server
        // just sees its connections break.
        copier.signal(SIGKILL);
        copier.finish(std::chrono::seconds(20));
    }
    EXPECT_EQ(Executed(2), (std::vector<std::string>{InFtpRoot("a.pdf") + "  0 0 keep nocallback",
                                                     InFtpRoot("b.tif") + "  0 0 keep nocallback"}))
        << QuarrineLog();
    // The part of the third file that did arrive is neither handed over nor left in the FTP root.
    EXPECT_FALSE(fs::exists(InFtpRoot("c.pdf")));
}

TEST_F(HandOffProgram, ASessionTheServerStopsHandsOverItsFilesAsAtQuit) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::string> argv{TESSALY_PYTHON, script.string(), std::to_string(port), "hold",
                                  Instruction(kScanFlow)};
    for (const char* name : {"a.pdf", "job.xml"})
        argv.push_back((program.folder() / name).string());
    tessaly::testing::Subprocess copier(argv);
    // Both files are stored and the client now sleeps without QUIT, so the hand-off below can only
    // come from the stop.
    ASSERT_EQ(copier.readLine(std::chrono::seconds(30)), "stored");
    // A second run of Quarrine with this argument stops the server in the running one.
    const auto stopped = RunQuarrine({"/stop"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    const std::string job = InFtpRoot("job.xml");
    // The job file was sent second and goes first here too, as after a normal QUIT.
    EXPECT_EQ(Executed(2),
              (std::vector<std::string>{job + " " + job + " 0 0 keep nocallback",
                                        InFtpRoot("a.pdf") + " " + job + " 0 0 keep nocallback"}))
        << QuarrineLog();
    EXPECT_NE(QuarrineLog().find("session ended by server stop"), std::string::npos);
}

TEST_F(HandOffProgram, AnUnknownOrHostileFlowIdHandsNothingOverAndTellsTheClientsTwice) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ServiceEventSink* sink = Advise();
    ASSERT_EQ(Copier("cwd", Instruction("no-such-flow"), {"a.pdf"}).exitCode, 0);
    ASSERT_EQ(Copier("cwd", Instruction(kHostile), {"b.tif"}).exitCode, 0);
    // Two sessions with two errors each make four. The wait accepts more, and after a short pause
    // the exact count catches a fifth.
    ASSERT_TRUE(Eventually([&] { return Errors(sink).size() >= 4; })) << QuarrineLog();
    g_usleep(300000);
    const auto errors = Errors(sink);
    ASSERT_EQ(errors.size(), 4u);
    // The pairs are the same text twice, and the first session's pair comes before the second's.
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_EQ(errors[2], errors[3]);
    // The message in brackets, then the code as eight hexadecimal digits in capitals, then further
    // text.
    const std::regex coded(R"(OnFTPError \[.*\] 0x[0-9A-F]{8} .*)");
    EXPECT_TRUE(std::regex_match(errors[0], coded)) << errors[0];
    EXPECT_TRUE(std::regex_match(errors[2], coded)) << errors[2];
    EXPECT_TRUE(Calls().empty()) << "nothing handed over";
    EXPECT_TRUE(fs::exists(InFtpRoot("a.pdf")));
    EXPECT_TRUE(fs::exists(InFtpRoot("b.tif")));
    // Either there is no record at all or it has no entry for this user; xmllint is asked only
    // when the file exists.
    EXPECT_FALSE(fs::exists(CScanFileRecord::Path()) && Xpath("count(" + UserFiles() + ")") != "0");
    // The id reaches the log unchanged, quotes and brackets included, and it selected none of the
    // four flows.
    EXPECT_NE(QuarrineLog().find(std::string("Process with FlowID = ") + kHostile), std::string::npos);
}

TEST_F(HandOffProgram, WhenTheSecondOfThreeFilesFailsTheThirdStillGoesAndTheFailureIsReported) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ServiceEventSink* sink = Advise();
    // Tells the test flow to fail this one call. It is written after Start() and before the upload
    // that meets it.
    std::ofstream(root / kTestFlowFailFile) << "Execute b.tif\n";
    ASSERT_EQ(Copier("cwd", Instruction(kScanFlow), {"a.pdf", "b.tif", "c.pdf"}).exitCode, 0);
    // The failed call leaves no line in the calls file, so two lines mean the run went on past the
    // second file.
    EXPECT_EQ(Executed(2), (std::vector<std::string>{InFtpRoot("a.pdf") + "  0 0 keep nocallback",
                                                     InFtpRoot("c.pdf") + "  0 0 keep nocallback"}));
    ASSERT_TRUE(Eventually([&] { return Errors(sink).size() == 1; }));
    // 0x80004005 is COM's E_FAIL. It must appear in the message, next to the file's name, and
    // below as the event's own code behind the bracket.
    EXPECT_NE(Errors(sink)[0].find("IVarnoXBFlow::Execute() on file " + InFtpRoot("b.tif") +
                                   " returned 0x80004005"),
              std::string::npos)
        << Errors(sink)[0];
    EXPECT_NE(Errors(sink)[0].find("] 0x80004005 "), std::string::npos) << Errors(sink)[0];
    // The record counts three: the file whose flow failed is listed as well, in its place between
    // the others.
    ASSERT_TRUE(Eventually([&] { return Xpath("count(" + UserFiles() + ")") == "3"; }));
    EXPECT_EQ(Xpath("string(" + UserFiles() + "[2]/@Name)"), InFtpRoot("b.tif"));
}

TEST_F(HandOffProgram, TheBackwardCompatibleLookUpFindsTheProfileOfTheFolder) {
    // Here the client changes to real folders, not to an instruction, so they must exist before it
    // logs in.
    for (const char* name : {"Scans", "Inbox", "Other"})
        fs::create_directories(fs::path(ftpRoot) / name);
    // The copier's profile names the folder in capitals with a leading "/"; the PC's profile another one.
    ASSERT_NO_FATAL_FAILURE(Start("<copier ip=\"127.0.0.1\"><profile scandir=\"/SCANS\" flow=\"" +
                                      std::string(kCopierFlow) + "\"/></copier>",
                                  "<profile scandir=\"elsewhere\" flow=\"" + std::string(kScanFlow) +
                                      "\"/><profile scandir=\"inbox\" flow=\"" + std::string(kPcFlow) +
                                      "\"/>"));
    ServiceEventSink* sink = Advise();
    // Both numbers are fetched before the first upload, so each hand-off can be matched to its
    // flow.
    const std::string copierFlow = InstanceOf(kCopierFlow);
    const std::string pcFlow = InstanceOf(kPcFlow);
    ASSERT_EQ(Copier("cwd", "/Scans", {"a.pdf"}).exitCode, 0);
    ASSERT_EQ(Executed(1), std::vector<std::string>{InFtpRoot("Scans/a.pdf") + "  0 0 keep nocallback"});
    // "/SCANS" in the profile fits the folder "/Scans": letter case does not count.
    EXPECT_EQ(Calls()[0].substr(0, Calls()[0].find('\t', 8)), "Execute\t" + copierFlow);

    fs::remove(root / kTestFlowCallsFile);
    ASSERT_EQ(Copier("cwd", "/Inbox", {"b.tif"}).exitCode, 0);
    ASSERT_EQ(Executed(1), std::vector<std::string>{InFtpRoot("Inbox/b.tif") + "  0 0 keep nocallback"});
    // The copier has no profile for this folder, so the PC's are searched. "inbox" fits "/Inbox"
    // without its leading slash, and the "elsewhere" entry before it is passed over.
    EXPECT_EQ(Calls()[0].substr(0, Calls()[0].find('\t', 8)), "Execute\t" + pcFlow);

    // No profile names the folder.
    fs::remove(root / kTestFlowCallsFile);
    // Although the data file has a default flow, it is not taken here: that is for an instruction
    // with an empty id, and a folder without a profile ends in an error.
    ASSERT_EQ(Copier("cwd", "/Other", {"c.pdf"}).exitCode, 0);
    ASSERT_TRUE(Eventually([&] { return Errors(sink).size() == 1; })) << QuarrineLog();
    g_usleep(300000);
    // The count is checked again after the pause, to catch a second report of the same failure.
    ASSERT_EQ(Errors(sink).size(), 1u) << "the look-up only logs; the run reports";
    const std::regex reported(
        R"(OnFTPError \[Flow of the specified flow ID does not exist, profile in MFP may )"
        R"(needs to be updated\. ?\] 0x82150502 .*)");
    EXPECT_TRUE(std::regex_match(Errors(sink)[0], reported)) << Errors(sink)[0];
    EXPECT_TRUE(Calls().empty());
    // The file that found no flow stays where it was uploaded.
    EXPECT_TRUE(fs::exists(InFtpRoot("Other/c.pdf")));
    const std::string events = Log();
    const auto entry = events.find("Flow of the specified flow ID does not exist");
    ASSERT_NE(entry, std::string::npos) << events;
    const std::string line = events.substr(events.rfind('\n', entry) + 1, events.find('\n', entry) - entry);
    EXPECT_NE(line.find("Quarrine"), std::string::npos) << "the server object reports: " << line;
}

TEST_F(HandOffProgram, TheUsersRecordsGoAtTheStartAndByExitWhileAnotherUsersStay) {
    const std::string other = "<User Name=\"someone else\"><File Name=\"/x/other.pdf\" "
                              "DateandTime=\"2026-03-04T10:00:00\"/></User>";
    // Written before Start(), so that Quarrine finds entries of two users when it comes up.
    QVR::testing::writeFile(CScanFileRecord::Path(),
                            "<ScanFiles>" + other + "<User Name=\"" + CurrentUserName() +
                                "\"><File Name=\"/x/mine.pdf\" DateandTime=\"2026-03-04T10:00:00\"/></User>"
                                "</ScanFiles>");
    ASSERT_NO_FATAL_FAILURE(Start());
    // Start() returns only when the server answers, and by then this user's old entry is gone.
    EXPECT_EQ(Xpath("count(" + UserFiles() + ")"), "0");
    EXPECT_EQ(Xpath("string(/ScanFiles/User[@Name='someone else']/File/@Name)"), "/x/other.pdf");

    ASSERT_EQ(Copier("cwd", Instruction(kScanFlow), {"a.pdf"}).exitCode, 0);
    // A new entry is made first, or the count of 0 after the exit would prove nothing.
    ASSERT_TRUE(Eventually([&] { return Xpath("count(" + UserFiles() + ")") == "1"; }));

    const auto exited = RunQuarrine({"/exit"});
    EXPECT_EQ(exited.exitCode, 0) << exited.err;
    ASSERT_TRUE(Logged("(User element deleted"));
    EXPECT_EQ(Xpath("count(" + UserFiles() + ")"), "0");
    // Counts the File and not just the User element, so an emptied entry of the other user would
    // fail too.
    EXPECT_EQ(Xpath("count(/ScanFiles/User[@Name='someone else']/File)"), "1");
}

} // namespace
} // namespace quarrine
