// Casperon's FTP receive service with the real Quarrine: the service starts it through the bus, pushes the
// service element into it, starts and stops it, and republishes its events; a real FTP client sees it.
#include <fstream>

#include "quarrine_program.h"
#include "service_event_text.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using casperon::testing::ServiceEventSink;
using testing::Eventually;
using testing::FreePort;
using testing::Serving;

// Reads one filter list through the COM call and returns it as UTF-8 strings, so a test can
// compare it with a plain vector, order included. A failed call is recorded by the EXPECT and the
// test goes on; the zeroed struct then gives an empty list.
std::vector<std::string> Items(IVarnoQuarrine* server, QvrFtpFilterType type, QvrFtpSecurityMode mode) {
    tagFTPFILTER filter{};
    EXPECT_EQ(server->GetFTPFilters(type, mode, &filter), S_OK);
    std::vector<std::string> items;
    // The array pointer is tested along with the count, so a size without an array reads nothing.
    for (UINT i = 0; i < filter.nSize && filter.bstrFilterItem; ++i)
        items.push_back(tessaly::com::toUtf8(tessaly::com::view(filter.bstrFilterItem[i])));
    // What the call allocated belongs to the caller. It may go here because items already holds
    // its own copies.
    tessaly::com::remoting::Wire<tagFTPFILTER>::clear(filter);
    return items;
}

// The start value is one that no test waits for, so a failed call cannot pass for the awaited
// state.
QvrFtpInitState StateOf(IVarnoQuarrine* server) {
    QvrFtpInitState state = qvrFtpInitializing;
    EXPECT_EQ(server->IsInitialized(&state), S_OK);
    return state;
}

// The argument vector of a process.
std::vector<std::string> CommandLine(pid_t pid) {
    // The kernel ends each argument with a NUL, so splitting at '\0' keeps arguments that contain
    // spaces whole. For a process that is gone the stream does not open and the result is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');)
        argv.push_back(arg);
    return argv;
}

// Adds a subscription to the service's events to the program fixture. The tests call Attach()
// before they touch service, and held keeps the sink alive for the length of the test.
class BusService : public testing::QuarrineProgram {
protected:
    // Two steps, from the service to its container and from there to the point of the event
    // interface. If the first fails, the second is skipped and the result is null, with the
    // failure already recorded.
    CComPtr<IConnectionPoint> EventPoint() {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(
            service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoXBServiceEvents, &point), S_OK);
        }
        return point;
    }
    // A sink of the service's events, advised: the first advise starts the server.
    ServiceEventSink* Advise() {
        CComObject<ServiceEventSink>* sink = nullptr;
        CComObject<ServiceEventSink>::CreateInstance(&sink);
        // CreateInstance hands out an object without a reference; held takes the first one before
        // Advise passes the sink on. The raw pointer returned below is good only as long as held
        // is.
        held = sink;
        EXPECT_EQ(EventPoint()->Advise(held, &cookie), S_OK);
        return sink;
    }
    // Searches the whole list on each try, so an event that came before the call counts too. It
    // proves neither the order of events nor how often one came; the text must match in full.
    bool Received(ServiceEventSink* sink, const std::string& event) {
        return Eventually(
            [&] { return std::find(sink->events.begin(), sink->events.end(), event) != sink->events.end(); });
    }

    CComPtr<IDispatch> held;
    DWORD cookie = 0;
};

TEST_F(BusService, TheServiceStartsQuarrineHiddenThroughTheBusAndPushesTheServiceElement) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const std::uint16_t port = FreePort();
    ASSERT_NO_FATAL_FAILURE(SetServicePort(port));
    QvrServiceStatus status{};
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStopped);

    // Nothing in the test launches Quarrine itself, so a process found here was started on the
    // service's behalf. "/Embedding" is the argument COM gives a local server that it starts for a
    // client.
    const pid_t pid = QuarrinePid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(CommandLine(pid), (std::vector<std::string>{Copy().string(), "/Embedding"}));
    const CComPtr<IVarnoQuarrine> server = Running();
    ASSERT_TRUE(server);
    // Detach gives each name string to its record, and GetProps fills in the value beside it. The
    // loop with clear below releases both.
    tagFTPPROPERTY asked[2]{{CComBSTR(u"visible").Detach(), {}, 0}, {CComBSTR(u"port").Detach(), {}, 0}};
    ASSERT_EQ(server->GetProps(2, asked), S_OK);
    EXPECT_EQ(asked[0].vValue.vt, VT_BOOL);
    EXPECT_EQ(asked[0].vValue.boolVal, VARIANT_FALSE) << "started by the bus, the icon stays hidden";
    EXPECT_EQ(asked[1].vValue.vt, VT_I4);
    EXPECT_EQ(asked[1].vValue.lVal, port);
    for (auto& record : asked)
        tessaly::com::remoting::Wire<tagFTPPROPERTY>::clear(record);
    // The element's arrival is waited for before users and filters are read, since they are what
    // it brings.
    EXPECT_TRUE(Eventually([&] { return StateOf(server) == qvrFtpInitialized; }));

    UINT count = 0;
    tagFTPUSER* users = nullptr;
    ASSERT_EQ(server->GetUsers(&count, &users), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(users[0].bstrUserName)), "anonymous");
    ASSERT_EQ(users[0].nSize, 1u);
    // The one account sees the FTP root folder as "/" and may upload there.
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(users[0].rgDirs[0].bstrDir)), QVR::GetFtpRootFolder());
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(users[0].rgDirs[0].bstrAlias)), "/");
    EXPECT_EQ(users[0].rgDirs[0].perms, qvrFtpDirPermissions_Upload);
    tessaly::com::remoting::freeArray(users, count);
    EXPECT_EQ(Items(server, qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow), std::vector<std::string>{"*"});
    EXPECT_EQ(Items(server, qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny),
              std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(Items(server, qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny), std::vector<std::string>{"EXE"});
    EXPECT_EQ(Items(server, qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow),
              (std::vector<std::string>{"TIFF", "TIF", "PDF", "XML", "JPG", "JPEG", "XPS", "XLSX", "PPTX",
                                        "DOCX", "RTF", "TXT", "VCF", "CSV"}))
        << "the document's list replaced the open filter";
}

// The opposite order to the test above: Quarrine runs first, without accounts, and the service
// meets it later.
TEST_F(BusService, AServerThatIsNotInitialisedGetsTheServiceElementPushed) {
    const std::uint16_t port = FreePort();
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(port));
    // Dropping the application lets Casperon end. Without the wait, the old process could still be
    // there to answer when Quarrine opens the data file.
    application.Release();
    ASSERT_TRUE(Eventually([] { return casperon::testing::ServerPid() == 0; }));
    // Started by a client, Quarrine opens the data file: Casperon again, and no account yet.
    CComPtr<IVarnoQuarrine> server;
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoQuarrine,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    EXPECT_TRUE(Eventually([&] { return StateOf(server) == qvrFtpNotInitialized; }));
    // The service finds it so and gives it the service element.
    ASSERT_NO_FATAL_FAILURE(Attach());
    EXPECT_TRUE(Eventually([&] { return StateOf(server) == qvrFtpInitialized; }));
    UINT count = 0;
    tagFTPUSER* users = nullptr;
    ASSERT_EQ(server->GetUsers(&count, &users), S_OK);
    // Two accounts come from the data file made above, against the single anonymous one of the
    // first test.
    EXPECT_EQ(count, 2u);
    tessaly::com::remoting::freeArray(users, count);
    // Exit code 7 is curl's "failed to connect": the pushed element sets the server up but opens
    // no port. Only Start() below makes the same log-in work.
    EXPECT_EQ(Curl(port, "scanner:pw").exitCode, 7) << "pushed, not started";
    ASSERT_EQ(service->Start(), S_OK);
    const auto listed = Curl(port, "scanner:pw");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
}

TEST_F(BusService, StartStopStatusAndEventsAsAClientSeesThem) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const std::uint16_t port = FreePort();
    ASSERT_NO_FATAL_FAILURE(SetServicePort(port));
    // Subscribed before Start(), or OnServiceStart could pass unseen.
    ServiceEventSink* sink = Advise();
    ASSERT_EQ(service->Start(), S_OK);
    QvrServiceStatus status{};
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStarted);
    EXPECT_TRUE(Received(sink, "OnServiceStart"));

    const fs::path scan = program.folder() / "scan.pdf";
    std::ofstream(scan) << "a scanned page";
    // curl runs while this thread serves the bus, so the events that the upload causes can reach
    // the sink.
    const auto upload = Serving([&] { return Curl(port, "anonymous:", {"-T", scan.string()}); });
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
    EXPECT_TRUE(fs::exists(fs::path(QVR::GetFtpRootFolder()) / "scan.pdf"));
    EXPECT_TRUE(Received(sink, "OnConnect 127.0.0.1 anonymous empty"));
    EXPECT_TRUE(Received(sink, "OnBeginDataTransfer 127.0.0.1 1 1 " + QVR::GetFtpRootFolder() + "/scan.pdf"));
    // 14 is the length in bytes of "a scanned page", the content written above.
    EXPECT_TRUE(Received(sink, "OnDataTransferComplete 127.0.0.1 14"));
    EXPECT_TRUE(Logged("UiPort - scan job notice: Received a scan job from 127.0.0.1"))
        << "no copier has the address: the bare address";

    ASSERT_EQ(service->Stop(), S_OK);
    EXPECT_TRUE(Received(sink, "OnServiceStop"));
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStopped);
    EXPECT_NE(Serving([&] { return Curl(port, "anonymous:"); }).exitCode, 0) << "nothing listens after Stop";

    // A port that another program holds.
    const testing::HeldPort taken;
    ASSERT_NE(taken.port(), 0);
    const CComPtr<IVarnoQuarrine> server = Running();
    tagFTPPROPERTY moved{CComBSTR(u"port").Detach(), {}, 0};
    moved.vValue.vt = VT_I4;
    moved.vValue.lVal = taken.port();
    // The port is changed in the running server itself, and the service's next Start() has to work
    // with it.
    ASSERT_EQ(server->SetProps(1, &moved), S_OK);
    tessaly::com::remoting::Wire<tagFTPPROPERTY>::clear(moved);
    EXPECT_EQ(service->Start(), TLB_QVR_E_SPECIFICFTPPORTISUSED);
    EXPECT_TRUE(Logged("UiPort - message box Quarrine: FTP port is used."))
        << "the box goes to the UI port, and the call still answers";
}

TEST_F(BusService, TheScanJobNoticeNamesTheCopierByAliasAndLocation) {
    // The configuration maps the id AvailableScanners to a collection name. The copiers element
    // added below carries that same name; if the two differ, the alias is not found.
    std::ofstream(folder / "qvr.config") << "<qvr><collections><collection id=\"AvailableScanners\" "
                                            "name=\"xbtools_Copiers\"/></collections></qvr>";
    ASSERT_NO_FATAL_FAILURE(Attach());
    ASSERT_NO_FATAL_FAILURE(EditDocument(
        "</casperon>", "<copiers name=\"xbtools_Copiers\"><copier ip=\"127.0.0.1\" alias=\"Copier 5\" "
                       "name=\"MX-1\" location=\"2nd floor\"/></copiers></casperon>"));
    const std::uint16_t port = FreePort();
    ASSERT_NO_FATAL_FAILURE(SetServicePort(port));
    ASSERT_EQ(service->Start(), S_OK);
    const fs::path scan = program.folder() / "job.pdf";
    std::ofstream(scan) << "a page";
    ASSERT_EQ(Curl(port, "anonymous:", {"-T", scan.string()}).exitCode, 0);
    EXPECT_TRUE(Logged("UiPort - scan job notice: Received a scan job from Copier 5 (2nd floor)"))
        << QuarrineLog();
}

} // namespace
} // namespace quarrine
