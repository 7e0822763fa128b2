/*
 * Runs the installed Casperon and Quarrine under a temporary data root and a private bus daemon,
 * and drives their FTP receive service through COM. The constructor prepares that environment once
 * per process, rewrites the service's settings for a free port and the wanted rights, attaches an
 * event counter and starts the service. Events reach the counter while the calling thread runs the
 * GLib main context, which is why waiting is done through ServeUntil and Settle. The COM
 * references sit in one static Held, so one RunningProgram may exist at a time. Teardown goes the
 * other way: settle, stop, detach, release, then end the processes.
 */
#include "program_server.h"

#include <gio/gio.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "XBSDKLib_proxy.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/connectionpoint.h"
#include "com/objectroot.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "framework/registry_string.h"
#include "os/folders.h"
#include "testsupport/process.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Success codes other than S_OK pass as well. The number in the message is the unsigned decimal
// form: E_NOTIMPL, 0x80004001, shows as 2147500033.
void Check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(static_cast<unsigned>(hr)));
}

// Changes the first match only, and throws when there is none, so that a settings document of
// another shape stops the benchmark instead of leaving it to run with default settings.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("the document lacks " + from);
    return text.replace(at, from.size(), to);
}

void SetRegistry(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    HKEY opened = nullptr;
    if (RegCreateKey(root, CComBSTR(std::string_view(key)), &opened) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write " + key);
    // The key is opened only to make sure that it exists before the value is written into it.
    RegCloseKey(opened);
    QVR::WriteRegistryString(root, key, name, value);
}

// argv must not be empty: the message names its first and last entries, here the program and
// "/RegServer".
void Run(const std::vector<std::string>& argv) {
    const auto r = tessaly::testing::runProcess(argv);
    if (r.exitCode != 0)
        throw std::runtime_error(argv.front() + " " + argv.back() + " failed: " + r.err);
}

// Asks the bus daemon which process owns a name. The result is 0 when nobody owns it or the call
// fails, and callers must test for that before they signal.
pid_t BusNamePid(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                   g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    guint32 pid = 0;
    if (answer) {
        g_variant_get(answer, "(u)", &pid);
        g_variant_unref(answer);
    }
    return static_cast<pid_t>(pid);
}

// Counts the FTP receive service's events.
class CountingSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    // The second entry answers a query for the event interface's own ID with the same IDispatch
    // pointer, so the sink can be asked for under either ID.
    BEGIN_COM_MAP(CountingSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoXBServiceEvents, IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The event's number and arguments are not looked at; whatever arrives adds one.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ++events;
        return S_OK;
    }

    long events = 0;
};

// The benchmark's data root, bus and registrations, made once per process before any COM call.
class Environment {
public:
    // The order matters. The environment variables come first, because the registrations, the bus
    // daemon and the programs it starts all inherit them; the marshalers and COM come last, when
    // the bus is up.
    Environment(const fs::path& certificate, const fs::path& key) {
        std::string folder = (fs::temp_directory_path() / "ftp-bench-program-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = folder;
        const fs::path programs = root_ / "bin";
        fs::create_directories(programs);
        ::setenv("TESSALY_ROOT", (root_ / "root").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        ::setenv("LD_LIBRARY_PATH", tessaly::os::installationFolder().c_str(), 1);
        const fs::path bus = root_ / "bus";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
        // Quarrine beside its settings file, which names the FTPS files.
        const fs::path quarrine = programs / "Quarrine";
        fs::copy_file(tessaly::os::installationFolder() / "Quarrine", quarrine);
        fs::copy_file(certificate, programs / "cert.pem");
        fs::copy_file(key, programs / "key.pem");
        std::ofstream(programs / "Quarrine.config")
            << "<quarrine><certificates><certificate>cert.pem</certificate><privatekey>key.pem</privatekey>"
               "</certificates></quarrine>";
        Run({(tessaly::os::installationFolder() / "Casperon").string(), "/RegServer"});
        // The copy is registered, not the installed program, because the settings file and the
        // certificate files lie beside the copy.
        Run({quarrine.string(), "/RegServer"});
        SetRegistry(HKEY_LOCAL_MACHINE, "Software\\Varnolabs\\Ferravel\\QVR", "TolvanePath",
                    (programs / "Tolvane").string());
        // The ProgIDs that the FTP receive service names, as the account, filter and adapter classes
        // register them.
        for (const auto& [clsid, progId] :
             {std::pair{"{789AA2F3-7297-4450-997F-7BAAD5934D1D}", "XBSDK.VarnoXBFTPAccounts.1"},
              std::pair{"{66B78D36-AAC4-480B-94A2-F99C2A05100E}", "XBSDK.VarnoXBFTPIPFilter.1"},
              std::pair{"{6C198283-23EB-4C31-8245-6839F5F3E459}", "casperon.VarnoXBFTPExtFilter.1"},
              std::pair{"{D134CEF9-AAAB-40A5-BA10-CCA2AFCFCB07}", "XBSDK.VarnoXBAdapters.1"}})
            SetRegistry(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid + "\\ProgID", "", progId);
        // Started after the registrations, so it finds them without a reload. With --nofork the
        // daemon stays the direct child, which signal and finish in the destructor can reach.
        daemon_ = std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()});
        // The socket file appears once the daemon listens; the wait for it is about 5 seconds at
        // most.
        for (int i = 0; i < 200 && !fs::exists(bus); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        tessaly::com::remoting::registerXBSDKLibMarshalers();
        Check(CoInitialize(nullptr), "CoInitialize");
    }
    ~Environment() {
        daemon_->signal(SIGTERM);
        daemon_->finish(std::chrono::seconds(10));
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    fs::path root_;
    std::unique_ptr<tessaly::testing::Subprocess> daemon_;
};

struct Held {
    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBService> service;
    CComPtr<IConnectionPoint> point;
    // A plain pointer for reading the count; the object is kept alive by heldSink, so both must be
    // dropped together.
    CComObject<CountingSink>* sink = nullptr;
    CComPtr<IDispatch> heldSink;
    DWORD cookie = 0;
};

Held& Current() {
    static Held held;
    return held;
}

} // namespace

RunningProgram::RunningProgram(const fs::path& certificate, const fs::path& key, int clients) {
    // Later constructions reuse the first environment and its certificate files. It is built
    // before Current() is first called, so at exit the Held object is destroyed first, while the
    // bus daemon still runs.
    static Environment environment(certificate, key);
    Held& held = Current();
    CLSID clsid{};
    Check(CLSIDFromProgID(u"XBSDK.VarnoCasperon", &clsid), "CLSIDFromProgID");
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                           reinterpret_cast<void**>(&held.application)),
          "the application object");
    CComPtr<IVarnoXBServices> services;
    Check(held.application->get_Services(&services), "Services");
    Check(services->get_Item(CComVariant(u"ftp"), &held.service), "the FTP receive service");

    // A free port, every extension, and the anonymous account as quarrine-ftpd's.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket is closed by now, which leaves the port free for the service to bind.
    port_ = ntohs(address.sin_port);
    CComPtr<IVarnoXBSnapshot> snapshot, same;
    Check(held.application->get_Snapshot(&snapshot), "Snapshot");
    CComBSTR xml;
    Check(snapshot->GetXML(CComBSTR(u"8.306027"), &xml), "GetXML");
    std::string text = xml.utf8();
    // The number alone could stand elsewhere in the document, so the match reaches on to the name
    // of the property that follows. Port 40001 gives a value of 40001 and leaves the default at
    // 4687.
    text = Replace(text, "<value>4687</value><default>4687</default></property><property name=\"prevport\"",
                   "<value>" + std::to_string(port_) +
                       "</value><default>4687</default></property><property name=\"prevport\"");
    // Replaces the opening tag and all entries but stops before the closing tag, which stays. A
    // document without the list makes replace throw, since the position is then past the end.
    const auto list = text.find("<allowedextlist>");
    text.replace(list, text.find("</allowedextlist>") - list, "<allowedextlist><fileext>*</fileext>");
    text = Replace(text, "allowdownload=\"false\" allowupload=\"true\" allowcreatedir=\"false\"",
                   "allowdownload=\"true\" allowupload=\"true\" allowcreatedir=\"true\"");
    // The same version string as in GetXML, so that the document goes back in the form in which it
    // was read.
    Check(snapshot->SetXML(CComBSTR(u"8.306027"), CComBSTR(std::string_view(text)), &same), "SetXML");
    Check(held.application->put_Snapshot(snapshot), "put_Snapshot");

    uploads_ = fs::path(QVR::GetFtpRootFolder()) / "up";
    // These match the folders that the clients change into, "up/c0" and onwards.
    for (int c = 0; c < clients; ++c)
        fs::create_directories(uploads_ / ("c" + std::to_string(c)));

    // The sink's advise starts Quarrine through the bus and gives it the service element.
    CComPtr<IConnectionPointContainer> container;
    Check(held.service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
          "IConnectionPointContainer");
    Check(container->FindConnectionPoint(DIID__IVarnoXBServiceEvents, &held.point), "the event point");
    CComObject<CountingSink>::CreateInstance(&held.sink);
    // CreateInstance returns an object with a reference count of zero; this assignment takes the
    // first reference and must come before the sink is handed out.
    held.heldSink = held.sink;
    Check(held.point->Advise(held.heldSink, &held.cookie), "Advise");
    Check(held.service->Start(), "Start");
    // Asked after Start, when Quarrine runs and owns its bus name.
    pid_ = BusNamePid(tessaly::com::busNameOfClass(CLSID_VarnoXBQuarrine));
}

RunningProgram::~RunningProgram() {
    Held& held = Current();
    // The last events still on their way are served first: the stop waits for the client threads.
    Settle();
    held.service->Stop();
    held.point->Unadvise(held.cookie);
    // Looked up while Casperon still holds its name; once the references below are gone, it may
    // leave the bus.
    const pid_t casperon = BusNamePid(tessaly::com::busNameOfClass(CLSID_VarnoCasperon));
    // Drops the application, service, event point and sink in one step, after the last calls that
    // need them.
    held = Held{};
    for (const pid_t pid : {pid_, casperon})
        if (pid > 0)
            ::kill(pid, SIGTERM);
    // Signal 0 only tests whether the process exists. Each one gets up to 10 seconds, so that the
    // upload folder is not removed under a program still writing to it.
    for (const pid_t pid : {pid_, casperon})
        for (int i = 0; pid > 0 && i < 200 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    fs::remove_all(uploads_, ec);
}

// Serves events in windows of half a second until a whole window brings none. The start value of
// -1 forces at least one window. With 1990 events at first and 2000 after the first window, a
// second window follows, and the count of 2000 then ends the loop.
void RunningProgram::Settle() {
    long seen = -1;
    while (seen != Events()) {
        seen = Events();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            // FALSE keeps the call from blocking: what is ready is served at once, and the 1 ms
            // sleep leaves the processor to the server being measured.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(1000);
        }
    }
}

// Has the same name and effect as the standalone server's method, because TenClientsOn calls it on
// either.
void RunningProgram::ClearUploads() {
    for (const auto& e : fs::recursive_directory_iterator(uploads_))
        if (e.is_regular_file())
            fs::remove(e.path());
}

long RunningProgram::Events() const {
    // Without a sink, as after the destructor has reset Held, the count is 0.
    return Current().sink ? Current().sink->events : 0;
}

// The flag is set by another thread. After the last event is served it is noticed within about 1
// ms, which is all that the polling adds to a measured time.
void RunningProgram::ServeUntil(const std::atomic<bool>& done) {
    while (!done) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
}

} // namespace bench
