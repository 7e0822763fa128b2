/*
 * Shared ground for the process tests: it registers the servers, starts Casperon as a client
 * would, and gives the tests short ways to act on it and see the result. SetUp must run before the
 * helpers that use application or flows, since it fills both, and TearDown ends the server
 * processes so that the next test starts new ones. Xml takes a new snapshot of the document, and
 * Select, CountOf and Eventually parse that text in the test's own process. The test flow is
 * steered and observed through plain files under TESSALY_ROOT.
 */
#include "flows_fixture.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "com/errorinfo.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "test_flow.h"
#include "testsupport/bus_daemon.h"
#include "testsupport/process.h"

namespace kortaval::testing {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kXmlKey[] = u"8.306027";
constexpr char kEventLogFile[] = "events.jsonl";

// TESSALY_ROOT must be set in the environment, because a path cannot be built from the null
// pointer that getenv returns otherwise.
fs::path RootFile(const char* name) {
    return fs::path(std::getenv("TESSALY_ROOT")) / name;
}

// Ends the process that serves the class, and waits until it has gone.
void EndServer(REFCLSID clsid) {
    const pid_t pid = ServerOf(clsid);
    // No process serves the class. The check must come before kill, which takes 0 as the caller's
    // own process group and -1 as every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // A server may need time to shut down, so its end is polled every 10 ms for up to 20 seconds.
    // The expectation after the loop turns a timeout into a test failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tessaly::testing::processGone(pid) && std::chrono::steady_clock::now() < deadline)
        g_usleep(10000);
    EXPECT_TRUE(tessaly::testing::processGone(pid));
}

// A text that does not parse fails the test but does not stop it: the caller still gets the
// document object and may query it.
CComPtr<IXMLDOMDocument> Parse(const std::string& xml) {
    CComPtr<IXMLDOMDocument> document;
    tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                    reinterpret_cast<void**>(&document));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(CComBSTR(std::string_view(xml)), &loaded);
    EXPECT_EQ(loaded, VARIANT_TRUE) << xml;
    return document;
}

} // namespace

// The arguments go into the markup unescaped, so they must not hold quotes, angle brackets or
// ampersands. SavedFlow("{R}", "1", "true") gives a flow with id {R}, a Name setting of {R}, a
// count of 1 and deleteonrevoke set to true.
std::string SavedFlow(const std::string& id, const std::string& count, const std::string& removed,
                      const std::string& isDefault) {
    return R"(<flow progid="Kortaval.TestFlow" deleteonrevoke=")" + removed + R"(" defaultflow=")" +
           isDefault + R"(" id=")" + id + R"(" desc="d" last_used="t"><flowdata><prop name="Name">)" + id +
           R"(</prop></flowdata><count persist="false">)" + count + "</count></flow>";
}

std::string ProfileUsing(const std::string& id) {
    return R"(<profile><properties><property name="flow"><value>)" + id +
           "</value></property></properties></profile>";
}

std::string Document(const std::string& flows, const std::string& profiles) {
    return R"(<casperon version="3.2.10.0"><profiledata>)" + profiles +
           R"(</profiledata><flows name="flows">)" + flows + "</flows></casperon>";
}

pid_t ServerOf(REFCLSID clsid) {
    return tessaly::testing::busNameOwner(tessaly::com::busNameOfClass(clsid));
}

void FlowsProcess::RunRegsvr(bool unregister) {
    std::vector<std::string> argv{REGSVR32};
    if (unregister)
        argv.push_back("/u");
    argv.push_back(KORTAVAL_LIBRARY);
    const auto result = tessaly::testing::runProcess(argv);
    // ASSERT returns from this function only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
}

void FlowsProcess::RegisterAll() {
    for (const char* server : {CASPERON_EXECUTABLE, TEST_FLOW_EXECUTABLE}) {
        const auto result = tessaly::testing::runProcess({server, "/RegServer"});
        ASSERT_EQ(result.exitCode, 0) << server << result.err;
    }
    ASSERT_NO_FATAL_FAILURE(RunRegsvr(false));
    // The bus daemon rereads its configuration here, after the registrations, so that it can take
    // up what they changed. The reply is owned by the caller and has to be unreferenced.
    if (GVariant* reloaded = tessaly::testing::callBusDaemon("ReloadConfig", nullptr, nullptr))
        g_variant_unref(reloaded);
    // The servers the bus starts write their event log where the tests read it.
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&environment, "{ss}", "TESSALY_EVENTLOG", RootFile(kEventLogFile).c_str());
    // The bus hands the new environment only to processes it starts afterwards, so this has to
    // happen before the first CoCreateInstance.
    GVariant* updated = tessaly::testing::callBusDaemon("UpdateActivationEnvironment",
                                                        g_variant_new("(a{ss})", &environment), nullptr);
    ASSERT_NE(updated, nullptr);
    g_variant_unref(updated);
}

void FlowsProcess::SetUp() {
    // The marshalers and the COM runtime come first, then the registration, then the first object:
    // each step relies on the ones before it.
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_NO_FATAL_FAILURE(RegisterAll());
    folder = QVR::GetDataFolder();
    ASSERT_FALSE(folder.empty());
    // Leftovers of an earlier test are deleted while no server of this test is running yet.
    // fs::remove does not complain about a file that is not there.
    for (const char* name : {"XbTool.dat", "XbTool.dat.bak"})
        fs::remove(folder / name);
    for (const char* name : {kTestFlowCallsFile, kTestFlowFailFile, kEventLogFile, "ready", "go"})
        fs::remove(RootFile(name));
    // CLSCTX_LOCAL_SERVER asks for the object in a process of its own, not in the test's.
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                               reinterpret_cast<void**>(&application)),
              S_OK);
    CComPtr<IDispatch> created;
    ASSERT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(u""), CComVariant(),
                                          &created),
              S_OK);
    ASSERT_EQ(created->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows)), S_OK);
}

// GoogleTest calls this even after a fatal failure in SetUp, so both pointers may still be empty.
// The references are given up while the servers still run and before CoUninitialize. One test also
// calls TearDown and SetUp by hand in its middle, so the pair must stay repeatable.
void FlowsProcess::TearDown() {
    flows.Release();
    application.Release();
    EndServer(CLSID_VarnoCasperon);
    EndServer(CLSID_TestFlow);
    CoUninitialize();
}

HRESULT FlowsProcess::New(CComPtr<IVarnoXBFlow>& flow, const char16_t* progId) {
    // The handler held so far is released before the call, so the out parameter starts empty and
    // no reference is lost.
    flow.Release();
    return flows->New(CComBSTR(progId ? progId : kTestFlowProgId), &flow);
}

HRESULT FlowsProcess::Item(const VARIANT& index, CComPtr<IVarnoXBFlow>& flow) {
    flow.Release();
    return flows->get_Item(index, &flow);
}

std::string FlowsProcess::Xml() {
    CComPtr<IVarnoXBSnapshot> snapshot;
    CComBSTR xml;
    EXPECT_EQ(application->get_Snapshot(&snapshot), S_OK);
    // Without a snapshot the result is an empty text, which Parse then reports as a second
    // failure.
    if (snapshot) {
        EXPECT_EQ(snapshot->GetXML(CComBSTR(kXmlKey), &xml), S_OK);
    }
    return xml.utf8();
}

std::string FlowsProcess::Select(const std::u16string& xpath) {
    CComPtr<IXMLDOMNode> node;
    EXPECT_TRUE(SUCCEEDED(Parse(Xml())->selectSingleNode(CComBSTR(xpath), &node)));
    CComBSTR text;
    if (!node)
        return "<none>";
    node->get_text(&text);
    return text.utf8();
}

LONG FlowsProcess::CountOf(const std::u16string& xpath) {
    CComPtr<IXMLDOMNodeList> nodes;
    // Stays -1 when no list comes back, so a failed query cannot pass for a count of 0.
    LONG length = -1;
    EXPECT_TRUE(SUCCEEDED(Parse(Xml())->selectNodes(CComBSTR(xpath), &nodes)));
    if (nodes)
        nodes->get_length(&length);
    return length;
}

std::string FlowsProcess::Eventually(const std::u16string& xpath, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen = Select(xpath);
    while (seen != expected && std::chrono::steady_clock::now() < deadline) {
        // Pending events of this process are dispatched without blocking, so that work addressed
        // to the test itself does not stall while it waits.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
        seen = Select(xpath);
    }
    // On a timeout this is the unexpected text, so the caller's EXPECT_EQ shows what was there
    // instead.
    return seen;
}

void FlowsProcess::RestoreDocument(std::string_view xml) {
    CComPtr<IVarnoXBSnapshot> snapshot, same;
    // The snapshot only serves as a carrier: its text is replaced first, and the document changes
    // when it is put back.
    ASSERT_EQ(application->get_Snapshot(&snapshot), S_OK);
    ASSERT_EQ(snapshot->SetXML(CComBSTR(kXmlKey), CComBSTR(xml), &same), S_OK);
    ASSERT_EQ(application->put_Snapshot(snapshot), S_OK);
}

std::u16string FlowsProcess::IdOf(IVarnoXBFlow* flow) {
    CComVariant id;
    EXPECT_EQ(flow->get_ID(&id), S_OK);
    return id.vt == VT_BSTR ? std::u16string(tessaly::com::view(id.bstrVal)) : u"<no id>";
}

std::string FlowsProcess::InstanceOf(IVarnoXBFlow* flow) {
    CComVariant instance;
    EXPECT_EQ(flow->get_Property(CComBSTR(u"Instance"), &instance), S_OK);
    return instance.vt == VT_BSTR ? tessaly::com::toUtf8(tessaly::com::view(instance.bstrVal)) : "<none>";
}

std::u16string FlowsProcess::FlowPath(const std::u16string& id) {
    return u"//flow[@id='" + id + u"']";
}

std::vector<std::string> FlowsProcess::Recorded() {
    CComPtr<IErrorInfo> info;
    std::vector<std::string> codes;
    // GetErrorInfo hands over the thread's error object and clears it, so a second call without a
    // new error gives an empty list.
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return codes;
    CComBSTR description;
    info->GetDescription(&description);
    CComPtr<IXMLDOMNodeList> entries;
    Parse(description.utf8())->selectNodes(CComBSTR(u"/ErrorInfos/ErrorInfo/HR"), &entries);
    LONG length = 0;
    if (entries)
        entries->get_length(&length);
    for (LONG i = 0; i < length; ++i) {
        CComPtr<IXMLDOMNode> entry;
        CComBSTR text;
        entries->get_item(i, &entry);
        entry->get_text(&text);
        codes.push_back(text.utf8());
    }
    return codes;
}

void FlowsProcess::FailIn(const std::vector<std::string>& calls) {
    // Opening the stream truncates the file, so each call replaces the earlier list and an empty
    // vector leaves nothing to fail.
    std::ofstream out(RootFile(kTestFlowFailFile));
    for (const std::string& call : calls)
        out << call << "\n";
}

std::string FlowsProcess::EventLog() {
    // A file that does not exist yet reads as an empty text.
    std::ifstream in(RootFile(kEventLogFile));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FlowsProcess::Calls() {
    std::ifstream in(RootFile(kTestFlowCallsFile));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace kortaval::testing
