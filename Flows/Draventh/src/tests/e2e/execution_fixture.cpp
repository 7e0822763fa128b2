/*
 * Drives the flow server as a separate process against folders of the test's own, with scripts in
 * place of the launched program and the mail tool. SetUp writes the scripts, registers the server
 * and gives the bus daemon its environment before the first flow object is created, because an
 * activated process inherits that environment. This first object, keeper_, keeps the server up
 * between a test's own objects; TearDown releases it and expects the process to end. Each script
 * run leaves a record file that Recorded reads back, while events are collected by FlowCallback
 * and FlowSink.
 */
#include "execution_fixture.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "Draventh.h"
#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "testsupport/bus_daemon.h"
#include "testsupport/process.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::com::toUtf8;
using tessaly::com::view;

std::string Text(BSTR text) {
    return text ? toUtf8(view(text)) : std::string();
}

// A value of another type gives a marker instead of an empty text, so that a wrong type shows in a
// comparison.
std::string Text(const VARIANT& value) {
    return value.vt == VT_BSTR ? Text(value.bstrVal) : "<not a text>";
}

void Script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it becomes executable.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0700));
}

// A program that writes its arguments, NUL after each, to a file of its own below the folder (named by its
// process id, and complete once it has its name).
std::string Recording(const fs::path& folder, const std::string& prefix) {
    // The shell expands $$ at each run, not this code: with the prefix "launch." a run in process
    // 1234 ends as launch.1234, so runs at the same time do not mix.
    const std::string record = (folder / prefix).string() + "$$";
    return "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + record + ".tmp\"\nmv \"" + record +
           ".tmp\" \"" + record + "\"\n";
}

// The process that owns the server's bus name; WaitForServerEnd takes zero or less as no server
// running.
pid_t ServerPid() {
    return tessaly::testing::busNameOwner(tessaly::com::busNameOfClass(CLSID_VarnoFlowLgcy));
}

// Reaches only processes the daemon starts afterwards; a running server keeps its old environment.
// A failed ASSERT leaves just this function, so SetUp has to check for it around the call.
void SetActivationEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : variables)
        g_variant_builder_add(&environment, "{ss}", name.c_str(), value.c_str());
    GVariant* updated = tessaly::testing::callBusDaemon("UpdateActivationEnvironment",
                                                        g_variant_new("(a{ss})", &environment), nullptr);
    ASSERT_NE(updated, nullptr);
    g_variant_unref(updated);
}

} // namespace

void PrintTo(const FlowEvent& event, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(event.name) << ", " << ::testing::PrintToString(event.source)
         << ", " << ::testing::PrintToString(event.value) << ", " << event.cookie << "}";
}

HRESULT FlowCallback::OnFlowEvent(BSTR name, BSTR source, VARIANT value, LONG cookie) {
    events.push_back({Text(name), Text(source), Text(value), cookie});
    return S_OK;
}

HRESULT FlowSink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                         UINT*) {
    EXPECT_EQ(id, 1);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(params->cArgs, 4u);
    EXPECT_EQ(params->cNamedArgs, 0u);
    // The expectations above record a failure but do not stop, so this check keeps the code below
    // from reading arguments that are not there.
    if (id != 1 || params->cArgs != 4)
        return DISP_E_MEMBERNOTFOUND;
    EXPECT_EQ(params->rgvarg[0].vt, VT_UI4);
    // Automation passes arguments in reverse order: the name, given first, is at index 3 and the
    // cookie at index 0.
    events.push_back({Text(params->rgvarg[3]), Text(params->rgvarg[2]), Text(params->rgvarg[1]),
                      static_cast<long>(params->rgvarg[0].ulVal)});
    return S_OK;
}

void Execution::SetUp() {
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerXBSDKInternalMarshalers();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    root = std::getenv("TESSALY_ROOT");
    bin = root / "bin";
    recordFolder = root / "records";
    config_ = root / "config";
    data_ = root / "desktop-data";
    for (const fs::path& folder : {bin, recordFolder, config_, data_ / "applications"})
        fs::create_directories(folder);
    // Every test of the program starts from empty folders and records.
    work = root / "work";
    for (const fs::path& folder : {work, recordFolder, fs::path(QVR::GetFtpRootFolder())}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // The marker lies outside the folders emptied above; left behind, it would make mail fail in
    // the next test too.
    fs::remove(root / "mail.fail");
    launcher = bin / "record-launch";
    Script(launcher, Recording(recordFolder, "launch."));
    // While mail.fail exists the script exits before it records anything, so a failed mail leaves
    // no record.
    Script(bin / "xdg-email",
           "[ -e '" + (root / "mail.fail").string() + "' ] && exit 1\n" + Recording(recordFolder, "mail."));
    // The desktop's mail program, as xdg-mime finds it.
    std::ofstream(data_ / "applications" / "mail-reader.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mail\nExec=" << launcher.string() << " %u\n";
    NameMailHandler(true);

    for (const auto& argv : std::vector<std::vector<std::string>>{{DRAVENTH_EXECUTABLE, "/RegServer"},
                                                                  {REGSVR32, ZEPHRANI_LIBRARY}}) {
        const auto result = tessaly::testing::runProcess(argv);
        ASSERT_EQ(result.exitCode, 0) << argv[0] << result.err;
    }
    // The daemon rereads its service files, so that the class just registered can be activated. No
    // reply is not counted as a failure here.
    if (GVariant* reloaded = tessaly::testing::callBusDaemon("ReloadConfig", nullptr, nullptr))
        g_variant_unref(reloaded);
    events = root / "events.jsonl";
    const char* path = std::getenv("PATH");
    // Must come before NewFlow starts the server. With bin first in PATH, the xdg-email written
    // above is found before an installed one.
    ASSERT_NO_FATAL_FAILURE(SetActivationEnvironment({
        {"TESSALY_EVENTLOG", events.string()},
        {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"XDG_CONFIG_HOME", config_.string()},
        {"XDG_CONFIG_DIRS", config_.string()},
        {"XDG_DATA_DIRS", data_.string()},
        // No desktop whose own tools xdg-mime would ask.
        {"XDG_CURRENT_DESKTOP", ""},
        {"KDE_FULL_SESSION", ""},
        {"GNOME_DESKTOP_SESSION_ID", ""},
        {"DESKTOP_SESSION", ""},
        {"XDG_SESSION_DESKTOP", ""},
    }));
    ftpRoot = QVR::GetFtpRootFolder();
    flowLog = fs::path(QVR::GetDataFolder()) / "QVRFlowLogger.txt";
    ASSERT_FALSE(ftpRoot.empty());
    fs::create_directories(ftpRoot);
    keeper_ = NewFlow({});
    ASSERT_TRUE(keeper_);
}

// The order matters: while keeper_ is held the server stays up, and the wait would run to its
// bound and fail. COM is left last, after the final release.
void Execution::TearDown() {
    keeper_.Release();
    WaitForServerEnd();
    CoUninitialize();
}

void Execution::WaitForServerEnd() {
    const pid_t pid = ServerPid();
    if (pid <= 0)
        return;
    const bool ended = WaitFor([pid] { return tessaly::testing::processGone(pid); });
    if (!ended) {
        // The failure is recorded and the process ended anyway, so that the next test does not
        // meet a server with this test's state.
        ADD_FAILURE() << "Draventh did not end with its last flow object and worker";
        ::kill(pid, SIGTERM);
    }
}

// A failed creation returns null after the expectation has recorded it, so a caller that needs the
// flow must check.
CComPtr<IVarnoXBFlow> Execution::NewFlow(const Options& options) {
    CComPtr<IVarnoXBFlow> flow;
    EXPECT_EQ(CoCreateInstance(CLSID_VarnoFlowLgcy, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoXBFlow,
                               reinterpret_cast<void**>(&flow)),
              S_OK);
    if (!flow)
        return flow;
    CComPtr<IPersistPropertyBag> persist;
    EXPECT_EQ(flow->QueryInterface(&persist), S_OK);
    if (persist) {
        // InitNew gives the object its initial state, so it comes before the options are put.
        EXPECT_EQ(persist->InitNew(), S_OK);
    }
    for (const auto& [key, value] : options) {
        EXPECT_EQ(flow->put_Property(CComBSTR(key), value), S_OK) << toUtf8(key);
    }
    return flow;
}

std::string Execution::IdOf(IVarnoXBFlow* flow) {
    CComVariant id;
    EXPECT_EQ(flow->get_ID(&id), S_OK);
    return Text(id);
}

DWORD Execution::Advise(IVarnoXBFlow* flow, CComPtr<FlowSink>& sink) {
    CComObject<FlowSink>* created = nullptr;
    EXPECT_EQ(CComObject<FlowSink>::CreateInstance(&created), S_OK);
    // As in ATL, CreateInstance hands out an object without a reference; the smart pointer takes
    // the first one, before the object is passed to Advise.
    sink = created;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(flow->QueryInterface(&container), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoXBFlowEvents, &point), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink.p), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
}

std::string Execution::OutputOf(IVarnoXBFlow* flow) {
    CComBSTR output;
    EXPECT_EQ(flow->GetOutputFilePath(&output), S_OK);
    return Text(output);
}

// Asks done before it looks at the clock, so a condition that already holds succeeds whatever the
// bound, and it is asked once more after the last sleep.
bool Execution::WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Runs whatever is ready on the default main context without blocking, so that work
        // dispatched there goes on during the wait.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    return true;
}

// Starts the helper and returns once it has written one line to a pipe of its own; that line,
// without its newline, becomes report. A caller must compare report before it relies on the
// helper's state.
std::unique_ptr<tessaly::testing::Subprocess> Execution::Helper(const std::vector<std::string>& args,
                                                                std::string& report) const {
    const fs::path fifo = root / ("helper-" + std::to_string(::getpid()) + "-" + args.front());
    fs::remove(fifo);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing: the open does not wait for a writer.
    const int reader = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    // The pipe goes in after the command: {"hold-mutex", "QVRProcess"} becomes hold-mutex, the
    // pipe's path, QVRProcess.
    std::vector<std::string> argv{OS_TEST_HELPER, args.front(), fifo.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    auto helper = std::make_unique<tessaly::testing::Subprocess>(argv);
    report.clear();
    for (char c = 0;;) {
        pollfd pfd{reader, POLLIN, 0};
        // Since this process holds a writing end itself, a helper that dies gives no end of file;
        // the 30 seconds allowed for each byte end the wait instead.
        if (::poll(&pfd, 1, 30000) != 1 || ::read(reader, &c, 1) != 1 || c == '\n')
            break;
        report += c;
    }
    ::close(reader);
    return helper;
}

// SIGKILL cannot be caught, so the helper gets no chance to release what it holds.
void Execution::Kill(tessaly::testing::Subprocess& helper) {
    helper.signal(SIGKILL);
    helper.finish(std::chrono::seconds(30));
}

// Makes the folders above the file when missing, and replaces the content of an existing file.
void Execution::Write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string Execution::Read(const fs::path& file) {
    return ReadFile(file);
}

CComPtr<FlowCallback> Execution::NewCallback() {
    CComObject<FlowCallback>* created = nullptr;
    EXPECT_EQ(CComObject<FlowCallback>::CreateInstance(&created), S_OK);
    return CComPtr<FlowCallback>(created);
}

std::vector<std::pair<std::string, std::string>> Execution::Tree(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    // With ec a missing folder gives the end iterator at once, so it counts as empty instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         ++it)
        if (it->is_regular_file())
            files.emplace_back(fs::relative(it->path(), folder).string(), Read(it->path()));
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::vector<std::string>> Execution::Recorded(const std::string& prefix) const {
    std::vector<std::vector<std::string>> runs;
    // Directory order is unspecified, so the runs do not come back in the order they were
    // launched.
    for (const auto& entry : fs::directory_iterator(recordFolder)) {
        const std::string name = entry.path().filename().string();
        // A name ending in .tmp belongs to a script that is still writing its arguments.
        if (!name.starts_with(prefix) || name.ends_with(".tmp"))
            continue;
        std::vector<std::string> args;
        const std::string text = Read(entry.path());
        // Recording writes a NUL after each argument, the last one included. Empty arguments are
        // therefore kept, and a run without arguments gives an empty list.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

void Execution::ClearRecords() const {
    for (const auto& entry : fs::directory_iterator(recordFolder))
        fs::remove(entry.path());
}

void Execution::FailMail() const {
    Write(root / "mail.fail", "");
}

// SetUp names config_ as both XDG_CONFIG_HOME and XDG_CONFIG_DIRS, so removing the list leaves no
// default for mailto in either.
void Execution::NameMailHandler(bool named) const {
    const fs::path list = config_ / "mimeapps.list";
    if (named)
        Write(list, "[Default Applications]\nx-scheme-handler/mailto=mail-reader.desktop\n");
    else
        fs::remove(list);
}

// SetUp does not empty the event file, so a test notes the line counts here to tell its own lines
// from earlier ones.
void Execution::Mark() {
    eventsMark = LineCount(events);
    logMark = LineCount(flowLog);
}

// Compares whole lines; a line that merely holds the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace draventh::testing
