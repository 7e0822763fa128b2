// Getting Casperon's application object with Casperon as its own process on the test's private session bus,
// started by activation: from the data file, again after it was killed, and saving the document.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "application/quarrine_app.h"
#include "application_client.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/registration.h"
#include "com/remoting/fromfile.h"
#include "com/runtime.h"
#include "data_files.h"
#include "framework/folders.h"
#include "ftp/server.h"
#include "network/network_id.h"
#include "os/folders.h"
#include "standin_collections.h"
#include "test_files.h"
#include "testsupport/process.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

using testing::Change;
using testing::CurrentFileOf;
using testing::DocumentOf;

// The process that owns the bus name of Casperon's class; 0 while none does.
pid_t CasperonPid() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string name = tessaly::com::busNameOfClass(CLSID_VarnoCasperon);
    // The bus answers with an error when nobody owns the name. The reply is then null and the
    // process id stays 0. The call asks about the name and does not start Casperon.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    guint32 pid = 0;
    if (owner) {
        g_variant_get(owner, "(u)", &pid);
        g_variant_unref(owner);
    }
    return static_cast<pid_t>(pid);
}

// Whether the process has ended: gone, or a zombie its parent has not reaped yet.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line has the form "42 (name) Z ...", and the name may itself hold spaces or brackets. So
    // the last closing bracket is searched; two characters further on is the state letter. An
    // empty text means that the process has no entry any more.
    const auto name = text.rfind(')');
    return text.empty() || (name != std::string::npos && text.compare(name + 2, 1, "Z") == 0);
}

// Ends the process and waits until it has ended and the bus has let its name go.
void End(pid_t pid, int signal) {
    // Must come before the signal: kill with process id 0 would reach the whole process group of
    // the test.
    ASSERT_GT(pid, 0);
    ::kill(pid, signal);
    // Both conditions are needed. The bus can release the name a little after the process ends,
    // and a request in between could still go to the dead owner. A different owner counts as
    // released too.
    const auto gone = [pid] {
        return Ended(pid) && CasperonPid() != pid;
    };
    // At most 3000 waits of 10 ms, about 30 seconds, and none when the process has already gone.
    for (int i = 0; i < 3000 && !gone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gone()) << "process " << pid << " is still there";
}

// Casperon runs here as a real server that COM starts on request. The tests share one data root
// and one bus, so SetUp clears the files and TearDown ends the server.
class CasperonProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Calls to the other process go through proxies, so the interfaces' marshalers have to be
        // registered before the first object is fetched.
        tessaly::com::remoting::registerXBSDKLibMarshalers();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        casperon::testing::ClearRegistryKeys();
        casperon::testing::RegisterStandInCollections();
        // Casperon registers itself, as it would when installed; without that, activation has no
        // program to start.
        const auto registered = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/RegServer"});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Makes the bus read its configuration again, so that it knows a service registered a
        // moment ago. The result is released but not checked.
        GVariant* reloaded = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
        g_object_unref(bus);
        folder = QVR::GetDataFolder();
        ASSERT_FALSE(folder.empty());
        file = folder / "XbTool.dat";
        // TearDown leaves the data folder as it is, so a data file or setting of an earlier test
        // would otherwise decide which document is opened. Removing a missing file is no error.
        for (const char* name : {"XbTool.dat", "XbTool.bak", "qvr.config", "options.xml"})
            fs::remove(folder / name);
        logs = tessaly::os::dataRoot() / "logs";
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(app->Logger().Open(logs.string(), settings));
    }
    void TearDown() override {
        // The program releases its pointer while the server still runs; the server is ended after
        // that.
        app.reset();
        // A test may have started no server, and End would fail on process id 0.
        if (const pid_t pid = CasperonPid(); pid > 0)
            End(pid, SIGTERM);
        CoUninitialize();
    }
    std::string Log() const { return testing::TextOf(logs / "FTPLogger.txt"); }
    // A data file with the marker, saved by a Casperon that is gone afterwards.
    void MakeDataFile(std::u16string_view marker) {
        // A program object of its own, so that app still holds nothing when the test itself
        // begins.
        CQuarrineApp writer;
        const CComPtr<IVarnoCasperon> application = writer.GetCasperon();
        ASSERT_NE(application, nullptr);
        Change(application, u"<casperon version=\"3.2.10.0\"><profiledata/><marker>" +
                                std::u16string(marker) + u"</marker></casperon>");
        ASSERT_TRUE(writer.SaveDocument());
        // SIGKILL leaves Casperon no chance to save or tidy up. What the test finds later can come
        // from the file alone, through a newly started process.
        End(CasperonPid(), SIGKILL);
    }

    std::unique_ptr<CQuarrineApp> app = std::make_unique<CQuarrineApp>();
    fs::path folder, file, logs;
};

TEST_F(CasperonProcess, WithoutADataFileANewObjectIsCreatedAndSavingWritesTheFile) {
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    EXPECT_GT(CasperonPid(), 0);
    // Proves that the object lives in another process and is not served from within the test.
    EXPECT_NE(CasperonPid(), ::getpid());
    EXPECT_EQ(CurrentFileOf(application), std::nullopt) << "a new application object";
    // Getting the object must not create the file; saving does.
    EXPECT_FALSE(fs::exists(file));
    Change(application, u"<casperon version=\"3.2.10.0\"><profiledata/><marker>saved</marker></casperon>");
    EXPECT_TRUE(app->SaveDocument());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(app->GetDataFilePath(), file.string());
    // Read from the disk by a helper, without asking the server that wrote it.
    EXPECT_NE(casperon::testing::ReadDataFile(file).find("<marker>saved</marker>"), std::string::npos);
    // Saving has also made this the object's current file, where it had none before.
    EXPECT_EQ(CurrentFileOf(application), file.string());
}

// Follows one program object over the death of its server: a start from the file, a repeated call,
// a kill and a second start.
TEST_F(CasperonProcess, CasperonStartsFromTheDataFileAndAKilledOneIsFoundAgainThroughIt) {
    // A fatal assertion in a helper leaves just the helper, so the wrapper is needed to stop the
    // test here as well.
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(u"from the file"));
    const CComPtr<IVarnoCasperon> first = app->GetCasperon();
    ASSERT_NE(first, nullptr);
    const pid_t started = CasperonPid();
    EXPECT_GT(started, 0);
    EXPECT_EQ(CurrentFileOf(first), file.string());
    EXPECT_NE(DocumentOf(first).find("<marker>from the file</marker>"), std::string::npos)
        << DocumentOf(first);
    // The loaded document carries the process id of the Casperon that loaded it, which ties the
    // text to the server started for this test.
    EXPECT_NE(DocumentOf(first).find("pid=\"" + std::to_string(started) + "\""), std::string::npos)
        << "loaded in the server's process";
    // The held pointer is still good, so the call neither fetches a new proxy nor starts a second
    // server.
    EXPECT_EQ(app->GetCasperon().p, first.p) << "the same object on the next call";
    EXPECT_EQ(CasperonPid(), started);

    // The program still holds its pointer to the killed server; the next call has to notice that
    // and recover by itself.
    ASSERT_NO_FATAL_FAILURE(End(started, SIGKILL));
    const CComPtr<IVarnoCasperon> again = app->GetCasperon();
    ASSERT_NE(again, nullptr);
    const pid_t restarted = CasperonPid();
    EXPECT_GT(restarted, 0);
    EXPECT_NE(restarted, started);
    EXPECT_NE(DocumentOf(again).find("<marker>from the file</marker>"), std::string::npos)
        << DocumentOf(again);
    EXPECT_EQ(app->GetCasperon().p, again.p);
    // An ended Casperon is no failure worth a line.
    EXPECT_EQ(Log().find("failed"), std::string::npos) << Log();
}

TEST_F(CasperonProcess, AChangeAnotherClientDidNotSaveStaysThere) {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(u"from the file"));
    // Another client opens the data file and changes the document without saving it.
    std::u16string path = tessaly::com::toUtf16(file.string());
    // One interface is asked for. The result starts as E_FAIL with no pointer, and the call fills
    // in both.
    MULTI_QI wanted{&IID_IVarnoCasperon, nullptr, E_FAIL};
    ASSERT_EQ(CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_LOCAL_SERVER, STGM_READWRITE,
                                    path.data(), 1, &wanted),
              S_OK);
    CComPtr<IVarnoCasperon> other;
    // Attach takes over the reference the call returned; a plain assignment would add a second one
    // that nobody releases. The cast fits because this very interface was requested.
    other.Attach(static_cast<IVarnoCasperon*>(wanted.pItf));
    Change(other, u"<casperon version=\"3.2.10.0\"><profiledata/><marker>not saved</marker></casperon>");

    // The program opens the same file while the other client keeps the object in use, so it has to
    // meet the changed document and not a fresh load.
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    EXPECT_NE(DocumentOf(application).find("<marker>not saved</marker>"), std::string::npos)
        << DocumentOf(application);
}

// The other client creates its object without any file, although a data file exists. When the
// program then opens that file, the object's own profile must win over the marker in it.
TEST_F(CasperonProcess, AnObjectWithoutAFileKeepsTheDataAnotherClientGaveIt) {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(u"from the file"));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"XBSDK.VarnoCasperon", &clsid), S_OK);
    CComPtr<IVarnoCasperon> other;
    // Asks for the local server, so the object is made in Casperon's process, where the program
    // will find it too.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                               reinterpret_cast<void**>(&other)),
              S_OK);
    Change(other, u"<casperon version=\"3.2.10.0\"><profiledata><profile/></profiledata></casperon>");

    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    EXPECT_NE(DocumentOf(application).find("<profile/>"), std::string::npos) << DocumentOf(application);
    EXPECT_EQ(DocumentOf(application).find("from the file"), std::string::npos) << DocumentOf(application);
}

TEST_F(CasperonProcess, WithoutADataFolderThereIsNoObjectAndALogLine) {
    fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno");
    QVR::testing::writeFile(tessaly::os::dataRoot() / "ProgramData" / "Varno", "a file in its place");
    EXPECT_EQ(app->GetCasperon(), nullptr);
    // The folder is checked before anything is activated, so a failure there costs no server
    // start.
    EXPECT_EQ(CasperonPid(), 0) << "no Casperon was started";
    EXPECT_NE(Log().find("CQuarrineApp::GetCasperon() GetApplicationDataPath failed."), std::string::npos)
        << Log();
    // This TearDown does not clear ProgramData/Varno, and the next SetUp needs a folder in its
    // place.
    fs::remove(tessaly::os::dataRoot() / "ProgramData" / "Varno");
}

// The FTP service's property of that name, as a client reaches it.
CComPtr<IVarnoXBProperty> FtpProperty(IVarnoCasperon* application, const char16_t* name) {
    // Walks from the application to its services, the FTP service, its properties and the named
    // one. A failed step is reported and the steps after it are skipped, so the caller gets a null
    // pointer to check.
    CComPtr<IVarnoXBServices> services;
    CComPtr<IVarnoXBService> service;
    CComPtr<IVarnoXBProperties> properties;
    CComPtr<IVarnoXBProperty> property;
    EXPECT_EQ(application->get_Services(&services), S_OK);
    if (services) {
        EXPECT_EQ(services->get_Item(CComVariant(u"ftp"), &service), S_OK);
    }
    if (service) {
        EXPECT_EQ(service->get_Properties(&properties), S_OK);
    }
    if (properties) {
        EXPECT_EQ(properties->get_Item(CComVariant(name), &property), S_OK);
    }
    return property;
}

std::string ValueOf(IVarnoXBProperty* property) {
    CComVariant value;
    EXPECT_EQ(property->get_Value(&value), S_OK);
    // Another type gives a fixed text that matches no expected value, so a wrong type shows up as
    // a failed comparison.
    return value.vt == VT_BSTR ? tessaly::com::toUtf8(tessaly::com::view(value.bstrVal)) : "not text";
}

// Runs the same steps for both values. With false an update reads the recorded value; with true it
// records the current one and reports whether anything changed.
TEST_F(CasperonProcess, ThePreviousNetworkAndAddressAreReadAndRecorded) {
    struct Case {
        const char16_t* name;
        bool (CQuarrineApp::*update)(bool, std::string&);
        std::string now;
    };
    // The current values are taken once, before the loop, with the functions that name this
    // machine's network and address.
    const std::vector<Case> cases{
        {u"prevnetworkid", &CQuarrineApp::UpdatePrevNetworkId, GetNetworkID()},
        {u"prevhostip", &CQuarrineApp::UpdatePrevHostIp, tessaly::ftp::CQuarrine::GetHostIP()}};
    // The property store writes the values.
    const auto store = tessaly::testing::runProcess({REGSVR32, "/s", ULVENIC_LIBRARY});
    ASSERT_EQ(store.exitCode, 0) << store.err;
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    for (const Case& c : cases) {
        const std::string name = tessaly::com::toUtf8(c.name);
        const CComPtr<IVarnoXBProperty> property = FtpProperty(application, c.name);
        ASSERT_NE(property, nullptr) << name;
        // A known old value is put in first, so that reading has something to find and recording
        // has something to replace.
        ASSERT_EQ(property->put_Value(CComVariant(u"192.0.2.250")), S_OK);
        std::string stored = "untouched";
        // The raw pointer is needed because unique_ptr has no operator for calling through a
        // pointer to member.
        EXPECT_TRUE((app.get()->*c.update)(false, stored)) << name;
        EXPECT_EQ(stored, "192.0.2.250") << name;
        // If the machine's value equals the old one there is no change to see, and with the
        // loopback address recording is not tested. The reading half above has run in either case.
        if (c.now == "192.0.2.250" || c.now == "127.0.0.1")
            continue;
        EXPECT_TRUE((app.get()->*c.update)(true, stored)) << name;
        EXPECT_EQ(stored, c.now) << name;
        // Read through the client's own property, so the value has reached the document and not
        // just the returned text.
        EXPECT_EQ(ValueOf(property), c.now) << name;
        // Recorded already: no change.
        stored = "untouched";
        // The same call a second time finds the value in place: it answers false and does not
        // write to stored.
        EXPECT_FALSE((app.get()->*c.update)(true, stored)) << name;
        EXPECT_EQ(stored, "untouched") << name;
    }
}

// Uses one live object for two updates, the first with a blocked target and the second with a free
// one, and tells them apart by the log and the file.
TEST_F(CasperonProcess, TheIdentityUpdateOfStartSavesTheDocumentOrLogsThatItCannot) {
    constexpr char kSaveFailure[] = "Casperon file save failure during prevnetworkid updation";
    const auto store = tessaly::testing::runProcess({REGSVR32, "/s", ULVENIC_LIBRARY});
    ASSERT_EQ(store.exitCode, 0) << store.err;
    // The data file options.xml names has a folder in its place: it cannot be written.
    const fs::path named = folder / "blocked.dat";
    QVR::testing::writeFile(folder / "options.xml",
                            "<Options><casperonData>blocked.dat</casperonData></Options>");
    // A folder blocks the save for any user, while file permissions would not stop one with full
    // rights.
    fs::create_directory(named);
    const CComPtr<IVarnoCasperon> application = app->GetCasperon();
    ASSERT_NE(application, nullptr);
    const CComPtr<IVarnoXBProperty> property = FtpProperty(application, u"prevnetworkid");
    ASSERT_NE(property, nullptr);
    const std::string now = GetNetworkID();
    // With equal values the update would have nothing to record, would not try to save and so
    // could not fail.
    ASSERT_NE(now, "192.0.2.250");
    ASSERT_EQ(property->put_Value(CComVariant(u"192.0.2.250")), S_OK);
    app->Tray().UpdateNetworkIdentity();
    EXPECT_EQ(ValueOf(property), now) << "recorded in the live document";
    EXPECT_NE(Log().find(kSaveFailure), std::string::npos) << Log();
    // The failed save must not have removed or replaced what was in the way.
    EXPECT_TRUE(fs::is_directory(named));

    // Once the file can be written, the same update saves the document and logs no failure.
    fs::remove(named);
    // The first update left the current value in the live document although saving failed. The old
    // value has to go back in, or the second update would see no change and skip the save.
    ASSERT_EQ(property->put_Value(CComVariant(u"192.0.2.250")), S_OK);
    app->Tray().UpdateNetworkIdentity();
    ASSERT_TRUE(fs::is_regular_file(named));
    const std::string saved = casperon::testing::ReadDataFile(named);
    const auto at = saved.find("name=\"prevnetworkid\"");
    ASSERT_NE(at, std::string::npos) << saved;
    // The search starts at the property's name, so it takes that property's value and not an
    // earlier one. The tag has 7 characters: found at 40, the text starts at 47, and a closing tag
    // at 58 makes it 11 long.
    const auto value = saved.find("<value>", at) + 7;
    EXPECT_EQ(saved.substr(value, saved.find("</value>", value) - value), now)
        << "the saved document holds it";
    const std::string log = Log();
    // The log keeps the line of the first update. First and last match being the same place means
    // that the second update added none.
    EXPECT_EQ(log.find(kSaveFailure), log.rfind(kSaveFailure)) << "one failure only";
}

} // namespace
} // namespace quarrine
