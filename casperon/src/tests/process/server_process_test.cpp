// Casperon as its own process on the test's private session bus, started by activation.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "XBSDKLib_proxy.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/enumvariant.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "com/registration.h"
#include "com/remoting/fromfile.h"
#include "com/runtime.h"
#include "creation_error.h"
#include "data_files.h"
#include "framework/folders.h"
#include "os/named_event.h"
#include "server_process.h"
#include "session_manager/session_manager.h"
#include "testsupport/process.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;
using testing::CallBus;
using testing::Eventually;
using testing::kXmlKey;
using testing::ProcessGone;
using testing::ServerPid;
using testing::ServerProcess;

// The served pid must differ from the test's own, so the object lives out of process. The client
// program then has to report the same default flow while ServerPid() stays unchanged, which shows
// both clients reached one server rather than one each.
TEST_F(ServerProcess, ActivationByProgIdGivesTwoClientsOneApplicationObject) {
    ASSERT_EQ(Activate(application), S_OK);
    const pid_t server = ServerPid();
    EXPECT_GT(server, 0);
    EXPECT_NE(server, ::getpid());
    CComPtr<IDispatch> created;
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"", created), S_OK);
    CComPtr<IVarnoXBFlows> flows;
    ASSERT_EQ(created->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows)), S_OK);
    CComVariant mine;
    ASSERT_EQ(flows->get_DefaultFlow(&mine), S_OK);
    ASSERT_EQ(mine.vt, VT_BSTR);

    const auto other = tessaly::testing::runProcess({CASPERON_CLIENT, "flows"});
    EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
    // The client's second line must equal the DefaultFlow string read above through this process's
    // own proxy.
    EXPECT_EQ(other.out, "registered 0x00000000\n" + tessaly::com::toUtf8(mine.bstrVal) + "\n");
    EXPECT_EQ(ServerPid(), server);

    // A second activation in this client is the same object.
    CComPtr<IVarnoCasperon> again;
    ASSERT_EQ(Activate(again), S_OK);
    EXPECT_EQ(again.p, application.p);
}

// SetUp has already registered the server with /RegServer, so both keys exist and their deletion
// has to succeed. Their values can be back after Activate only if the start for activation writes
// them itself.
TEST_F(ServerProcess, EveryStartRegistersTheServerAgain) {
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(u"AppID\\casperon.EXE")), ERROR_SUCCESS);
    ASSERT_EQ(
        RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(u"Interface\\{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}")),
        ERROR_SUCCESS);
    ASSERT_EQ(Activate(application), S_OK);
    EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, "AppID\\casperon.EXE", "AppID"),
              "{8AB84E21-6E63-4095-98D0-2BBB803107E8}");
    EXPECT_EQ(
        QVR::ReadRegistryString(HKEY_CLASSES_ROOT, "Interface\\{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}", ""),
        "IVarnoCasperon");
}

// The first server still holds the classes when the second is started by hand. runProcess
// returning shows that the second one ended, exit code 1 shows it ended with a failure, and
// get_Version shows that the first still serves its client.
TEST_F(ServerProcess, ASecondServerThatCannotOfferItsClassesEnds) {
    ASSERT_EQ(Activate(application), S_OK);
    const auto second = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/Embedding"});
    EXPECT_EQ(second.exitCode, 1) << second.err;
    CComBSTR version;
    EXPECT_EQ(application->get_Version(&version), S_OK);
}

TEST_F(ServerProcess, CreateInstanceAnswersItsCodesWithTheirErrorChain) {
    ASSERT_EQ(Activate(application), S_OK);
    CComPtr<IDispatch> created;
    EXPECT_EQ(Create(u"XBSDK.Nothing", u"", created), TLB_QVR_E_INVALIDPROGID);
    // A fatal failure inside a helper only leaves the helper, so this wrapper is what stops the
    // test when the chain is wrong.
    ASSERT_NO_FATAL_FAILURE(testing::ExpectCreationErrorChain("Invalid ProgID."));
    // The registered type library names the interface in every entry.
    EXPECT_EQ(Create(u"XBSDK.Nothing", u"", created), TLB_QVR_E_INVALIDPROGID);
    // The failing call was made a second time because reading error information with GetErrorInfo
    // takes it from the thread. This chain belongs to the repeated call alone.
    const auto chain = testing::ErrorChain();
    ASSERT_EQ(chain.size(), 2u);
    for (const auto& entry : chain)
        EXPECT_EQ(entry.guid, "IVarnoCasperon") << entry.description;

    // Together with the 256-character name accepted below, this pins the limit: 256 passes and 257
    // is refused.
    EXPECT_EQ(Create(u"XBSDK.VarnoXBCopiers", std::u16string(257, u'n').c_str(), created),
              TLB_QVR_E_INVALIDOBJLENGTH);
    // The flows collection has to exist first. The name "flows" then belongs to an object of
    // another type, and asking for copiers under that name is a type conflict instead of a
    // creation.
    CComPtr<IDispatch> flows;
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"", flows), S_OK);
    EXPECT_EQ(Create(u"XBSDK.VarnoXBCopiers", u"flows", created), TLB_QVR_E_INVALIDOBJTYPE);
    ASSERT_EQ(Create(u"XBSDK.VarnoXBCopiers", std::u16string(256, u'n').c_str(), created), S_OK);
    CComPtr<IVarnoXBCopiers> copiers;
    EXPECT_EQ(created->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers)), S_OK);
}

// The client must get the collection's own STG_E_ACCESSDENIED as the result, and the chain must
// keep its order: the collection's entry, then the one CreateInstance adds, then the text of the
// code.
TEST_F(ServerProcess, ALoadThatTheCollectionRefusesReachesTheClientWithItsErrorFirst) {
    ASSERT_EQ(Activate(application), S_OK);
    const fs::path file = folder / "refused copiers.dat";
    testing::WriteDataFile(file, R"(<casperon version="3.2.10.0"><copiers name="theirs"/></casperon>)");
    CComPtr<IDispatch> opened;
    EXPECT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(u"theirs"),
                                          CComVariant(tessaly::com::toUtf16(file.string()).c_str()), &opened),
              STG_E_ACCESSDENIED);
    const auto chain = testing::ErrorChain();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].source, "StandIn.Collections");
    EXPECT_EQ(chain[0].description, "The stand-in copier list refuses this file.");
    EXPECT_EQ(chain[1].source, "XBSDK.VarnoCasperon.1");
    EXPECT_EQ(chain[1].guid, "IVarnoCasperon");
    // A find result of 0 means the description starts with this text; the code in parentheses
    // below may stand anywhere in it.
    EXPECT_EQ(chain[1].description.find("IVarnoCasperon::CreateInstance Failed!"), 0u)
        << chain[1].description;
    EXPECT_NE(chain[1].description.find("(0x82150428)"), std::string::npos) << chain[1].description;
    EXPECT_EQ(chain[2].description.find("Access Denied."), 0u) << chain[2].description;
    // SetUp clears only three fixed file names from the data folder, and this one is not among
    // them.
    fs::remove(file);
}

TEST_F(ServerProcess, TheSnapshotGivesTheDocumentToAnotherProcess) {
    ASSERT_EQ(Activate(application), S_OK);
    CComPtr<IVarnoXBSnapshot> snapshot;
    ASSERT_EQ(application->get_Snapshot(&snapshot), S_OK);
    CComBSTR xml;
    ASSERT_EQ(snapshot->GetXML(CComBSTR(kXmlKey), &xml), S_OK);
    EXPECT_NE(xml.utf8().find("<casperon version=\""), std::string::npos) << xml.utf8();
    // The key differs from kXmlKey only in its last digit, 8 instead of 7, so a near match must be
    // refused as well.
    CComBSTR wrong;
    EXPECT_EQ(snapshot->GetXML(CComBSTR(u"8.306028"), &wrong), E_INVALIDARG);
}

// The marker makes the load visible: it is saved to the file, then removed from the server's
// document, so it can come back only by reading the file.
TEST_F(ServerProcess, TheDataFileActivatesTheServerAndIsLoadedThere) {
    ASSERT_EQ(Activate(application), S_OK);
    const std::u16string file = tessaly::com::toUtf16((folder / "XbTool.dat").string());
    RestoreDocument(
        uR"(<casperon version="3.2.10.0"><profiledata/><marker>from the file</marker></casperon>)");
    ASSERT_EQ(application->Save(CComVariant(file.c_str()), VARIANT_FALSE), S_OK);
    // Without this second restore the marker would still be in memory and the last check would
    // pass with no load at all.
    RestoreDocument(uR"(<casperon version="3.2.10.0"><profiledata/></casperon>)");

    MULTI_QI qi{&IID_IPersistFile, nullptr, E_FAIL};
    // CoGetInstanceFromFile takes the path as a pointer to writable characters, hence a copy of
    // its own; file stays untouched for the comparison with GetCurFile.
    std::u16string path = file;
    ASSERT_EQ(CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_LOCAL_SERVER, STGM_READWRITE,
                                    path.data(), 1, &qi),
              S_OK);
    ASSERT_EQ(qi.hr, S_OK);
    CComPtr<IPersistFile> persist;
    // The pointer in qi already carries a reference owned by the caller. Attach takes it over
    // without adding another, which would keep the object, and with it the server, from being
    // released.
    persist.Attach(static_cast<IPersistFile*>(qi.pItf));
    LPOLESTR current = nullptr;
    ASSERT_EQ(persist->GetCurFile(&current), S_OK);
    EXPECT_EQ(std::u16string(current), file);
    // GetCurFile hands over a string from the COM task allocator, and the caller has to free it
    // there.
    CoTaskMemFree(current);
    // DocumentXml asks through application, not persist, so the file must have been loaded into
    // the document of the server that was already running.
    EXPECT_NE(DocumentXml().find("<marker>from the file</marker>"), std::string::npos) << DocumentXml();
}

TEST_F(ServerProcess, TheServerEndsAfterTheLastReleaseAndAFreshOneStartsLater) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    using std::chrono::steady_clock;
    ASSERT_EQ(Activate(application), S_OK);
    const pid_t first = ServerPid();
    ASSERT_GT(first, 0);
    application.Release();
    // The times below count from here, just after the only reference was dropped.
    const auto released = steady_clock::now();
    // The grace is 5 s: for its first 4 s the process is there and refuses activation, by 8 s it is gone.
    const auto refuses = [&] {
        // A probe that succeeded would hold a new reference and keep the server alive, so
        // application is released whatever the result. Only CO_E_SERVER_STOPPING counts as a
        // refusal.
        const HRESULT hr = Activate(application);
        application.Release();
        return hr == CO_E_SERVER_STOPPING;
    };
    // The server may need a moment to handle the release, so the first refusal gets up to 2 s;
    // after that every probe must be refused.
    ASSERT_TRUE(Eventually(refuses, seconds(2)));
    while (steady_clock::now() < released + seconds(4)) {
        ASSERT_FALSE(ProcessGone(first))
            << std::chrono::duration_cast<milliseconds>(steady_clock::now() - released).count() << " ms";
        ASSERT_TRUE(refuses());
        g_usleep(200000);
    }
    // The bound is what remains until 8 s after the release, cut to whole seconds: with 3.9 s
    // left, Eventually waits 3 s and then asks once more.
    EXPECT_TRUE(Eventually([&] { return ProcessGone(first); },
                           std::chrono::duration_cast<seconds>(released + seconds(8) - steady_clock::now())));

    // This activation comes after the wait for the first process to end, since a stopping server
    // would answer it with a refusal.
    ASSERT_EQ(Activate(application), S_OK);
    const pid_t second = ServerPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

// Handled: a (deletes), h (never finishes its deletion). Skipped: b (blocked).
constexpr char16_t kCopiers[] =
    uR"(<casperon version="3.2.10.0"><profiledata/><copiers name="xbtools_myCopiers">)"
    uR"(<copier name="a" status="0" profiles="2" todel="true"/>)"
    uR"(<copier name="b" blocked="true" status="0" profiles="2" todel="true"/>)"
    uR"(<copier name="h" status="0" profiles="1" todel="true" hang="true"/>)"
    uR"(</copiers></casperon>)";

// Cuts one copier's element out of the saved text, from its start up to but without "/>". It
// relies on name being the first attribute and on the element closing itself. The closing quote in
// start keeps "a" from matching a longer name such as "ab". An absent copier gives an empty
// string.
std::string Copier(const std::string& saved, std::string_view name) {
    const std::string start = "<copier name=\"" + std::string(name) + "\"";
    const auto at = saved.find(start);
    return at == std::string::npos ? std::string() : saved.substr(at, saved.find("/>", at) - at);
}

// Checks what the log-off leaves behind: a saved document without a backup file, in which a is
// marked deleted, h carries one counted deletion although it never finishes, and the blocked b has
// no count.
void ExpectLoggedOff(const fs::path& folder) {
    ASSERT_TRUE(fs::exists(folder / "XbTool.dat"));
    EXPECT_FALSE(fs::exists(folder / "XbTool.dat.bak"));
    const std::string saved = testing::ReadDataFile(folder / "XbTool.dat");
    EXPECT_NE(Copier(saved, "a").find(R"(deleted="true")"), std::string::npos) << saved;
    EXPECT_NE(Copier(saved, "h").find(R"(deletions="1")"), std::string::npos) << saved;
    EXPECT_EQ(Copier(saved, "b").find("deletions"), std::string::npos) << saved;
}

TEST_F(ServerProcess, SigtermRunsTheLogOffAndEndsTheServer) {
    // The settings are on disk before activation starts the process; the document can only be set
    // afterwards, through the running server.
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>");
    ASSERT_EQ(Activate(application), S_OK);
    RestoreDocument(kCopiers);
    // The pid has to be read before the signal, because ServerPid() answers 0 once no process
    // serves the class.
    const pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    ::kill(server, SIGTERM);
    ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }, std::chrono::seconds(30)));
    // The reference is held until the process is gone, so its end comes from the signal and not
    // from the grace period that follows a last release.
    application.Release();
    ExpectLoggedOff(folder);
    // What the hidden window would show is logged.
    EXPECT_NE(Log().find("Tessaly Lite Profile deletion is in progress. Please wait..."), std::string::npos)
        << Log();
}

TEST_F(ServerProcess, SigtermWhileADesktopProgramRunsEndsTheServerWithoutTheLogOff) {
    WriteSettings("<EnableMeasures>TRUE</EnableMeasures><AutoProfileAddDelete>TRUE</AutoProfileAddDelete>");
    ASSERT_EQ(Activate(application), S_OK);
    RestoreDocument(kCopiers);
    const pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    // This event stands for the running desktop program and lives until the test ends, so it is
    // there for the whole shutdown. Settings and document equal those of the test above, which
    // leaves the event as the only difference.
    tessaly::os::NamedEvent desktop("CQVRPropertySheet");
    ::kill(server, SIGTERM);
    ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }, std::chrono::seconds(30)));
    application.Release();
    // SetUp removed any earlier XbTool.dat, so a file here could only come from this server's
    // log-off.
    EXPECT_FALSE(fs::exists(folder / "XbTool.dat"));
}

TEST_F(ServerProcess, TheSessionManagerHearsNotNowWhileADesktopProgramRuns) {
    tessaly::testing::SessionManager manager;
    // Lower-case true is used here and TRUE in the SIGTERM test; both spellings must switch the
    // log-off on, as ExpectLoggedOff is required in both.
    WriteSettings("<EnableMeasures>true</EnableMeasures><AutoProfileAddDelete>true</AutoProfileAddDelete>");
    ASSERT_EQ(Activate(application), S_OK);
    RestoreDocument(kCopiers);
    const pid_t server = ServerPid();
    // Signals emitted before the server has registered could go unheard, so the test waits for the
    // registration first.
    ASSERT_TRUE(Eventually([&] { return manager.registeredApp() == "casperon"; }));
    {
        // The event exists only inside this block. Once it closes, a surviving "Tessaly" event
        // would have to be held by someone else, and the next query must be granted.
        tessaly::os::NamedEvent desktop("Tessaly");
        manager.emit("QueryEndSession");
        EXPECT_EQ(manager.response(), std::make_pair(false, std::string("not now")));
    }
    EXPECT_FALSE(fs::exists(folder / "XbTool.dat"));
    // The server did not create the event it looked for.
    EXPECT_FALSE(tessaly::os::NamedEvent::exists("Tessaly"));
    manager.emit("QueryEndSession");
    EXPECT_EQ(manager.response(), std::make_pair(true, std::string()));
    // The granted query alone does not end the session; this signal does, and the server must
    // answer it, run the log-off and exit.
    manager.emit("EndSession");
    EXPECT_EQ(manager.response(), std::make_pair(true, std::string()));
    ASSERT_TRUE(Eventually([&] { return ProcessGone(server); }, std::chrono::seconds(30)));
    application.Release();
    ExpectLoggedOff(folder);
}

// Called back by a busy copier: meanwhile another client calls that copier and is turned away, and a call to
// it on this call's chain is served.
class BusyCallback : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDispatchImpl<IVarnoXBPropertyBag> {
public:
    BEGIN_COM_MAP(BusyCallback)
    COM_INTERFACE_ENTRY(IVarnoXBPropertyBag)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT ReadProperty(BSTR, QvrPropFilterType*, VARIANT*) override {
        // The client is started from within the callback, so its call is bound to arrive while the
        // copier is still inside GetProfilesFromStorage.
        other =
            std::make_unique<tessaly::testing::Subprocess>(std::vector<std::string>{CASPERON_CLIENT, "busy"});
        // A positive count from the copier is taken as the sign that the other client was turned
        // away. Eventually keeps serving this apartment's queue between the polls, which are
        // themselves nested calls on the busy copier.
        turnedAway = Eventually([&] {
            LONG count = 0;
            return SUCCEEDED(copier->get_ProfilesCountToDel(&count)) && count > 0;
        });
        VARIANT_BOOL blocked = VARIANT_TRUE;
        // Only the result is kept: S_OK means the nested call got through while the copier was
        // busy.
        nested = copier->get_Blocked(&blocked);
        return S_OK;
    }
    HRESULT WriteProperty(BSTR, VARIANT, QvrPropFilterType) override { return E_NOTIMPL; }
    HRESULT Contents(VARIANT*, VARIANT*, VARIANT*, LONG*) override { return E_NOTIMPL; }

    // Not counted: the test's own CComPtr keeps the copier alive, and the pointer must be set
    // before the copier is asked to call back.
    IVarnoXBCopier* copier = nullptr;
    // Kept as a member because the client outlives ReadProperty: it can succeed only after the
    // callback has returned and the copier is free.
    std::unique_ptr<tessaly::testing::Subprocess> other;
    bool turnedAway = false;
    // Starts as a failure, like turnedAway, so a callback that is never called fails the test.
    HRESULT nested = E_FAIL;
};

TEST_F(ServerProcess, ABusyCopierTurnsAwayATopLevelCallWhileANestedOnePasses) {
    ASSERT_EQ(Activate(application), S_OK);
    RestoreDocument(uR"(<casperon version="3.2.10.0"><profiledata/><copiers name="xbtools_myCopiers">)"
                    uR"(<copier name="a" status="0" profiles="1"/></copiers></casperon>)");
    CComPtr<IDispatch> created;
    ASSERT_EQ(Create(u"XBSDK.VarnoXBCopiers", u"xbtools_myCopiers", created), S_OK);
    CComPtr<IVarnoXBCopiers> copiers;
    CComPtr<IUnknown> enumerator;
    CComPtr<IEnumVARIANT> elements;
    CComVariant first;
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(created->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers)), S_OK);
    ASSERT_EQ(copiers->get__NewEnum(&enumerator), S_OK);
    ASSERT_EQ(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&elements)), S_OK);
    ASSERT_EQ(elements->Next(1, &first, nullptr), S_OK);
    ASSERT_EQ(first.pdispVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier)), S_OK);

    CComObject<BusyCallback>* callback = nullptr;
    ASSERT_EQ(CComObject<BusyCallback>::CreateInstance(&callback), S_OK);
    // CreateInstance returns an object with no reference yet. This pointer takes the first one, so
    // the object survives the calls made with it and callback stays valid until the end of the
    // test.
    const CComPtr<IVarnoXBPropertyBag> held(callback);
    callback->copier = copier;
    LONG cookie = 0;
    // The call returns only after the copier has called ReadProperty, so the callback's fields can
    // be read right away.
    ASSERT_EQ(copier->GetProfilesFromStorage(CComVariant(), static_cast<QvrProfileType>(0), held,
                                             VARIANT_FALSE, &cookie),
              S_OK);
    EXPECT_TRUE(callback->turnedAway);
    EXPECT_EQ(callback->nested, S_OK);
    ASSERT_NE(callback->other, nullptr);
    // The other client retried until the copier was free.
    const auto result = callback->other->finish(std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // "retried yes" needs at least one refusal, and "blocked 0" matches copier a, which has no
    // blocked attribute in the document.
    EXPECT_EQ(result.out, "0x00000000 blocked 0 retried yes\n");
}

// The server installed in a folder of its own with its casperon.config; the libraries are those of the build.
class InstalledServer : public ServerProcess {
protected:
    void SetUp() override {
        // The base fixture comes first: it initialises COM, clears the registry keys and registers
        // the build's server, which the second /RegServer run below replaces with the installed
        // copy.
        ServerProcess::SetUp();
        const fs::path build = fs::path(CASPERON_EXECUTABLE).parent_path();
        installed = fs::path(std::getenv("TESSALY_ROOT")) / "installed";
        // A folder left by an interrupted run would make copy_file throw on the existing
        // executable.
        fs::remove_all(installed);
        fs::create_directories(installed);
        // The executable is copied, not linked like the libraries, so that its real location is
        // the folder that holds casperon.config.
        fs::copy_file(CASPERON_EXECUTABLE, installed / "Casperon");
        for (const auto& entry : fs::directory_iterator(build))
            if (entry.path().extension() == ".so")
                fs::create_symlink(entry.path(), installed / entry.path().filename());
        std::ofstream(installed / "casperon.config")
            << "<config><protocols><snmp><valquerytimeout>1234</valquerytimeout></snmp>"
               "<ping><timeout>77</timeout></ping></protocols>"
               "<snapshot><xmlkey>4.123456</xmlkey><registerkey>4.12345678</registerkey></snapshot></config>";
        const auto registered =
            tessaly::testing::runProcess({(installed / "Casperon").string(), "/RegServer"});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
        // The bus has to read its service files again, or activation could still start the build's
        // executable. The answer may be null, so it is checked before its release.
        GVariant* reloaded = CallBus("ReloadConfig", nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
    }
    void TearDown() override {
        // The base fixture ends the server process first; only then is the folder it runs from
        // removed.
        ServerProcess::TearDown();
        fs::remove_all(installed);
    }

    fs::path installed;
};

TEST_F(InstalledServer, ConfigDataReadsTheCasperonConfigBesideTheServer) {
    ASSERT_EQ(Activate(application), S_OK);
    CComVariant data;
    ASSERT_EQ(application->get_ConfigData(&data), S_OK);
    ASSERT_EQ(data.vt, VT_UNKNOWN);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(data.punkVal->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    // The first two values come from the config file written in SetUp. It has no entry for the
    // other two, so 5000 and 1000 must be the server's defaults.
    for (const auto& [name, expected] :
         {std::pair{u"snmptimeout", 1234}, std::pair{u"PingTimeOut", 77}, std::pair{u"WinsockTimeOut", 5000},
          std::pair{u"DiscoveryWaitTimeOut", 1000}}) {
        CComVariant value;
        // The type set before Read tells the bag which type the caller wants back.
        value.vt = VT_I4;
        ASSERT_EQ(bag->Read(name, &value, nullptr), S_OK) << tessaly::com::toUtf8(name);
        EXPECT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, expected) << tessaly::com::toUtf8(name);
    }
    CComVariant none;
    EXPECT_EQ(bag->Read(u"nothing", &none, nullptr), E_INVALIDARG);
    // Even a name that can be read is refused for writing.
    EXPECT_EQ(bag->Write(u"PingTimeOut", &none), E_NOTIMPL);
}

TEST_F(InstalledServer, TheSnapshotKeysAreThoseOfTheCasperonConfigBesideTheServer) {
    ASSERT_EQ(Activate(application), S_OK);
    CComPtr<IDispatch> flows;
    // Creating the flows collection gives the list of names read below its one entry.
    ASSERT_EQ(Create(u"XBSDK.VarnoXBFlows", u"", flows), S_OK);
    CComPtr<IVarnoXBSnapshot> snapshot;
    ASSERT_EQ(application->get_Snapshot(&snapshot), S_OK);
    CComBSTR xml, names, refused;
    ASSERT_EQ(snapshot->GetXML(CComBSTR(u"4.123456"), &xml), S_OK);
    EXPECT_NE(xml.utf8().find("<casperon version="), std::string::npos) << xml.utf8();
    // The second configured key opens a different answer: the list of registered objects instead
    // of the document.
    ASSERT_EQ(snapshot->GetXML(CComBSTR(u"4.12345678"), &names), S_OK);
    EXPECT_EQ(names.utf8(), "<register>\n\t<flows>\n</register>");
    // The configured keys replace the built-in ones instead of adding to them, so kXmlKey, which
    // the base fixture uses, is refused here, for reading and for SetXML below.
    for (const char16_t* key : {kXmlKey, u"8.30602710"})
        EXPECT_EQ(snapshot->GetXML(CComBSTR(key), &refused), E_INVALIDARG) << tessaly::com::toUtf8(key);
    CComPtr<IVarnoXBSnapshot> same;
    EXPECT_EQ(snapshot->SetXML(CComBSTR(kXmlKey), CComBSTR(u"<casperon/>"), &same), E_INVALIDARG);
    EXPECT_EQ(snapshot->SetXML(CComBSTR(u"4.123456"), CComBSTR(u"<casperon/>"), &same), S_OK);
}

} // namespace
} // namespace casperon
