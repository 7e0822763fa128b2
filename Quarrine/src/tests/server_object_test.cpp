// The FTP server object in this process, on the program's engine and tray core: its property table,
// accounts, filters, start and stop, the interval commands, and its events reaching sinks from the
// engine's threads. The object registers in the running object table, so the test runs on its own bus.
#include <glib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "QuarrineInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "application/folders.h"
#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/connectionpoint.h"
#include "com/objectroot.h"
#include "framework/folders.h"
#include "framework/qvr_config.h"
#include "os/folders.h"
#include "serving.h"
#include "settings/config_attribute.h"
#include "testsupport/process.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using tessaly::com::remoting::freeArray;
using tessaly::com::remoting::Wire;

using testing::Eventually;
using testing::FreePort;
using testing::HeldPort;
using testing::Serving;

// Keeps the dispid and the arguments (declared order) of every event; fails every call when failing.
class EventSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    // A dispinterface has the same function table as IDispatch, so one pointer can answer for both
    // ids. The second entry matters because a connection point asks a sink for the event
    // interface's own id when it is advised.
    BEGIN_COM_MAP(EventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoQuarrineEvents, IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        std::string line = std::to_string(id);
        for (UINT i = params->cArgs; i > 0; --i) {
            CComVariant text;
            const VARIANT& argument = params->rgvarg[i - 1];
            if (argument.vt == VT_EMPTY)
                line += " empty";
            else if (SUCCEEDED(VariantChangeType(&text, &argument, 0, VT_BSTR)))
                line += " " + tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
        }
        // Recorded before the result is chosen, so a sink set to fail still shows which events
        // reached it.
        events.push_back(line);
        return failing ? E_FAIL : S_OK;
    }
    // Matches the whole line, not a part of it: "1" finds the event with dispid 1 and no
    // arguments, not "1 something".
    bool Has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    // In order of arrival and without a lock. The class uses the single-threaded model, so
    // delivery and reading belong on the same thread.
    std::vector<std::string> events;
    bool failing = false;
};

class ServerObject : public ::testing::Test {
protected:
    // Builds the fixture in dependency order: marshalers and COM, then the application, its log
    // and tray, then the class object, from whose module the server pointer is taken. A failed
    // ASSERT here makes gtest skip the test body but still run TearDown, which copes with a null
    // server and app.
    void SetUp() override {
        tessaly::com::remoting::registerXBSDKLibMarshalers();
        tessaly::com::remoting::registerQuarrineInternalMarshalers();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        app = std::make_unique<CQuarrineApp>();
        // Logging goes to the private temporary folder, where Log() reads it back; many
        // expectations below rest on the lines written there.
        tessaly::ftp::ServerSettings logging;
        logging.logEnabled = true;
        logging.logFolder = logFolder.path().string();
        ASSERT_TRUE(app->Logger().Open(logFolder.path().string(), logging));
        // The text "tip" comes back in the log line that the visible property causes.
        ASSERT_TRUE(app->Tray().Create("tip", kIconStoppedUninitialized));
        ASSERT_EQ(app->Module().RegisterClassObject(*app), S_OK);
        server = app->Module().Object();
        ASSERT_TRUE(server);
        // The tests of the interval commands and the update switch write their qvr.config into
        // this folder, so it has to exist first.
        folder = QVR::GetDataFolder();
        fs::create_directories(folder);
        ASSERT_TRUE(EnsureFtpRootFolder());
    }
    // Interface pointer first, then the application, then COM. Left to the fixture's destructor,
    // the pointer would be released after CoUninitialize; Release() also sets it to null, so the
    // destructor finds nothing more to do.
    void TearDown() override {
        server.Release();
        app.reset();
        CoUninitialize();
    }

    // Reads the file anew on each call, so it shows what has reached the disk by then. A file that
    // cannot be opened gives an empty string, and the searches then fail.
    std::string Log() const {
        std::ifstream in(logFolder.path() / "FTPLogger.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // One property record, the value as the caller set it.
    static tagFTPPROPERTY Record(const char16_t* name, const CComVariant& value = CComVariant()) {
        // Detach passes the name's string to the record, and whoever holds the record must clear
        // it. The value starts zeroed, which is VT_EMPTY; VariantCopy clears its target first and
        // so needs a valid one.
        tagFTPPROPERTY record{CComBSTR(name).Detach(), {}, 0};
        VariantCopy(&record.vValue, &value);
        return record;
    }
    // Asks for a single property and drops the HRESULT; a caller who wants the outcome passes
    // error and gets the record's own lErr. The value is copied out before the record is cleared,
    // since clearing frees any string in it.
    CComVariant Property(const char16_t* name, LONG* error = nullptr) {
        tagFTPPROPERTY record = Record(name);
        server->GetProps(1, &record);
        CComVariant value(record.vValue);
        if (error)
            *error = record.lErr;
        Wire<tagFTPPROPERTY>::clear(record);
        return value;
    }
    // Reports both outcomes: the HRESULT of the whole call and, on request, the mark on the single
    // record.
    HRESULT Set(const char16_t* name, const CComVariant& value, LONG* error = nullptr) {
        tagFTPPROPERTY record = Record(name, value);
        const HRESULT hr = server->SetProps(1, &record);
        if (error)
            *error = record.lErr;
        Wire<tagFTPPROPERTY>::clear(record);
        return hr;
    }
    // An account with directories (path, alias, permissions).
    struct Dir {
        // Both strings are borrowed pointers, so their buffers must live until User() has copied
        // them.
        const char16_t* path;
        const char16_t* alias;
        LONG perms;
    };
    // Makes a record that owns its strings and its directory array. Without directories the count
    // stays 0 and the array null, which is enough for removal by name.
    static tagFTPUSER User(const char16_t* name, const char16_t* password, std::vector<Dir> dirs = {}) {
        tagFTPUSER user{CComBSTR(name).Detach(), CComBSTR(password).Detach(), 0, nullptr};
        if (!dirs.empty()) {
            // The array has to exist before its elements are filled; each element then takes over
            // two detached strings.
            tessaly::com::remoting::allocArray(dirs.size(), user.rgDirs);
            user.nSize = static_cast<UINT>(dirs.size());
            for (std::size_t i = 0; i < dirs.size(); ++i)
                user.rgDirs[i] = {CComBSTR(dirs[i].path).Detach(), CComBSTR(dirs[i].alias).Detach(),
                                  dirs[i].perms};
        }
        return user;
    }
    // The record arrives by value, but the copy is shallow: its pointers are the caller's. It is
    // freed here, so a record from User() serves for one call and must not be used or cleared
    // afterwards.
    HRESULT Add(tagFTPUSER user) {
        const HRESULT hr = server->AddUsers(1, &user);
        Wire<tagFTPUSER>::clear(user);
        return hr;
    }
    HRESULT Remove(tagFTPUSER user) {
        const HRESULT hr = server->RemoveUsers(1, &user);
        Wire<tagFTPUSER>::clear(user);
        return hr;
    }
    // Starts from a zeroed record because the server may answer S_OK without touching it, as it
    // does for an empty extension list. Count 0 and a null array then read as an empty list.
    std::vector<std::string> Items(QvrFtpFilterType type, QvrFtpSecurityMode mode) {
        tagFTPFILTER filter{};
        EXPECT_EQ(server->GetFTPFilters(type, mode, &filter), S_OK);
        std::vector<std::string> items;
        for (UINT i = 0; i < filter.nSize && filter.bstrFilterItem; ++i)
            items.push_back(tessaly::com::toUtf8(tessaly::com::view(filter.bstrFilterItem[i])));
        Wire<tagFTPFILTER>::clear(filter);
        return items;
    }
    // One helper for both adding and removing, with the method passed as a member pointer. The
    // record's fields begin with mode and then type, the reverse of the parameters here. An empty
    // item list sends count 0 and a null array, which the tests use to provoke a refusal.
    HRESULT Filter(HRESULT (IVarnoQuarrine::*call)(tagFTPFILTER*), QvrFtpFilterType type,
                   QvrFtpSecurityMode mode, std::vector<const char16_t*> items) {
        tagFTPFILTER filter{mode, type, static_cast<UINT>(items.size()), nullptr};
        if (!items.empty()) {
            tessaly::com::remoting::allocArray(items.size(), filter.bstrFilterItem);
            for (std::size_t i = 0; i < items.size(); ++i)
                filter.bstrFilterItem[i] = CComBSTR(items[i]).Detach();
        }
        // The member pointer is applied to the raw pointer p, because the smart pointer offers ->
        // but not ->*.
        const HRESULT hr = (server.p->*call)(&filter);
        Wire<tagFTPFILTER>::clear(filter);
        return hr;
    }
    // curl as a copier logging in: its exit code.
    static int Login(std::uint16_t port, const std::string& account) {
        // The account has the form name:password. Curl's own limit of 20 seconds is below the 30
        // given to the process, so a hanging transfer ends with curl's exit code. Exit code 0
        // means the login and listing worked, 67 that the login was refused.
        return tessaly::testing::runProcess({"curl", "-sS", "--max-time", "20", "-u", account,
                                             "ftp://127.0.0.1:" + std::to_string(port) + "/"},
                                            std::chrono::seconds(30))
            .exitCode;
    }
    // Looks the connection point up anew on each call. Cookies from one lookup still work through
    // a later one, as the event test does when it unadvises.
    CComPtr<IConnectionPoint> EventPoint() {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(server->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
                  S_OK);
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoQuarrineEvents, &point), S_OK);
        }
        return point;
    }

    // Declared before app, so it is destroyed after it and the folder outlasts the logger that
    // writes there.
    tessaly::os::PrivateTempFolder logFolder;
    std::unique_ptr<CQuarrineApp> app;
    CComPtr<IVarnoQuarrine> server;
    fs::path folder;
};

TEST_F(ServerObject, AFreshEngineAnswersItsDefaults) {
    LONG error = 0;
    // This name is answered by GetProps but is not among the five that GetAllProps lists below.
    EXPECT_EQ(Property(u"autoprofileupdate"), CComVariant(true));
    EXPECT_EQ(Property(u"keeporiginal"), CComVariant(false));
    EXPECT_EQ(Property(u"backward_compatible"), CComVariant(true));
    EXPECT_EQ(Property(u"visible"), CComVariant(false));
    const CComVariant port = Property(u"port");
    EXPECT_EQ(port.vt, VT_I4);
    EXPECT_EQ(port.lVal, 4687);
    // The value is ignored here; the point is the mark 1 on a property that has no value yet.
    Property(u"prevhostip", &error);
    EXPECT_EQ(error, 1);
    // Asked again without the helper, since Property() drops the HRESULT. One marked record turns
    // the whole answer into S_FALSE, which is still a success code.
    tagFTPPROPERTY asked = Record(u"prevhostip");
    EXPECT_EQ(server->GetProps(1, &asked), S_FALSE);
    Wire<tagFTPPROPERTY>::clear(asked);

    LONG count = 0;
    tagFTPPROPERTY* all = nullptr;
    // Unlike GetProps, which gives the port as VT_I4, this call gives every value as a string. The
    // order is fixed, and the next test relies on it by index: 0 is the port, 4 is prevhostip.
    ASSERT_EQ(server->GetAllProps(&count, &all), S_OK);
    ASSERT_EQ(count, 5);
    const char* names[] = {"port", "visible", "keeporiginal", "backward_compatible", "prevhostip"};
    const char* texts[] = {"4687", "false", "false", "true", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(all[i].bstrPropName)), names[i]);
        ASSERT_EQ(all[i].vValue.vt, VT_BSTR);
        EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(all[i].vValue.bstrVal)), texts[i]);
        EXPECT_EQ(all[i].lErr, i == 4 ? 1 : 0) << names[i];
    }
    // Frees the strings inside the records as well as the array, which the server allocated for
    // the caller.
    freeArray(all, 5);
    // Update Now with neither an application object nor modified profiles: nothing to update.
    EXPECT_EQ(server->UpdateProfileNow(), S_OK);
}

TEST_F(ServerObject, PropertiesConvertTheirValuesAndAnUnknownNameIsMarked) {
    // A good record beside an unknown one: each gets its own mark, the call answers S_FALSE, and
    // the good value is stored all the same.
    tagFTPPROPERTY records[2]{Record(u"port", CComVariant(u"40001")), Record(u"colour", CComVariant(u"red"))};
    EXPECT_EQ(server->SetProps(2, records), S_FALSE);
    EXPECT_EQ(records[0].lErr, 0);
    EXPECT_EQ(records[1].lErr, 1);
    for (auto& record : records)
        Wire<tagFTPPROPERTY>::clear(record);
    // Set as text and read back as a number. Squeezed through a signed 16-bit value, 40001 would
    // come back as 40001 - 65536 = -25535.
    const CComVariant port = Property(u"port");
    EXPECT_EQ(port.vt, VT_I4);
    EXPECT_EQ(port.lVal, 40001) << "a port above 32767 stays positive";

    EXPECT_EQ(Set(u"visible", CComVariant(u"true")), S_OK);
    EXPECT_EQ(Property(u"visible"), CComVariant(true));
    // Setting the property also reaches the tray, which logs the icon with the tooltip given in
    // SetUp.
    EXPECT_NE(Log().find("UiPort - icon shown: 513, tooltip tip"), std::string::npos) << Log();
    EXPECT_EQ(Set(u"visible", CComVariant(false)), S_OK);
    EXPECT_EQ(Property(u"visible"), CComVariant(false));
    EXPECT_EQ(Set(u"keeporiginal", CComVariant(-1, VT_I4)), S_OK);
    EXPECT_EQ(Property(u"keeporiginal"), CComVariant(true)) << "-1 is VARIANT_TRUE";
    // The constructor stores true as -1, so the 1 has to be written into boolVal by hand. This
    // property is true by default, so reading false afterwards proves that the odd value was taken
    // and changed it.
    CComVariant one(true);
    one.boolVal = 1;
    EXPECT_EQ(Set(u"backward_compatible", one), S_OK);
    EXPECT_EQ(Property(u"backward_compatible"), CComVariant(false)) << "only VARIANT_TRUE is true";
    EXPECT_EQ(Set(u"prevhostip", CComVariant(u"10.0.0.7")), S_OK);
    // Text that is not a number is accepted with S_OK and becomes 0. The trouble shows later, when
    // GetAllProps marks the port with 1.
    EXPECT_EQ(Set(u"port", CComVariant(u"no number")), S_OK);

    LONG count = 0;
    tagFTPPROPERTY* all = nullptr;
    ASSERT_EQ(server->GetAllProps(&count, &all), S_OK);
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(all[0].vValue.bstrVal)), "0");
    EXPECT_EQ(all[0].lErr, 1) << "a port that is not above 0";
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(all[4].vValue.bstrVal)), "10.0.0.7");
    EXPECT_EQ(all[4].lErr, 0);
    freeArray(all, static_cast<std::size_t>(count));

    // The records were cleared above, so these calls must be refused by their arguments alone. A
    // null array gives E_INVALIDARG when setting but E_POINTER when getting.
    EXPECT_EQ(server->SetProps(0, records), E_INVALIDARG);
    EXPECT_EQ(server->SetProps(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(server->GetProps(0, records), E_INVALIDARG);
    EXPECT_EQ(server->GetProps(1, nullptr), E_POINTER);
}

TEST_F(ServerObject, AccountsAreReplacedAndRemovedByName) {
    // Kept in a variable because the directory records borrow its buffer through c_str().
    const std::u16string root = tessaly::com::toUtf16(QVR::GetFtpRootFolder());
    // Two directories go in, one absolute and one relative. The relative one is dropped with a log
    // line, yet the account is still added and the call answers S_OK.
    ASSERT_EQ(Add(User(u"scanner", u"first",
                       {{root.c_str(), u"/", qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Download},
                        {u"relative/in", u"in", qvrFtpDirPermissions_Upload}})),
              S_OK);
    EXPECT_NE(Log().find("CVarnoXBQuarrine::AddUsers() - Directory relative/in of scanner left out"),
              std::string::npos)
        << "a folder that would resolve against the working folder";
    EXPECT_TRUE(app->Server().IsCheckPending());
    // Same name, other password, one directory. The checks that follow show that nothing is
    // merged: the new password, a single directory and download permission alone remain.
    ASSERT_EQ(Add(User(u"scanner", u"second", {{root.c_str(), u"/", qvrFtpDirPermissions_Download}})), S_OK);
    UINT count = 0;
    tagFTPUSER* users = nullptr;
    ASSERT_EQ(server->GetUsers(&count, &users), S_OK);
    ASSERT_EQ(count, 1u) << "the same name replaces the account";
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(users[0].bstrPassword)), "second");
    ASSERT_EQ(users[0].nSize, 1u);
    EXPECT_EQ(users[0].rgDirs[0].perms, qvrFtpDirPermissions_Download);
    freeArray(users, count);
    // The directory with the alias "/" has become the account's home.
    EXPECT_TRUE(app->Server().Users().GetUser("scanner")->directories.front().isHome);

    // Logged in with its password; removed by name, whatever password the service sends, it cannot.
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Set(u"port", CComVariant(static_cast<int>(port))), S_OK);
    ASSERT_EQ(server->Start(), S_OK);
    EXPECT_EQ(Login(port, "scanner:second"), 0);
    // Sent with a different password on purpose. The server keeps running, and the next login
    // already fails with 67, so removal needs no restart.
    ASSERT_EQ(Remove(User(u"scanner", u"stale")), S_OK);
    EXPECT_EQ(Login(port, "scanner:second"), 67);
    EXPECT_EQ(app->Server().Users().GetUserCount(), 0);

    tagFTPUSER none{};
    EXPECT_EQ(server->AddUsers(0, &none), E_INVALIDARG);
    EXPECT_EQ(server->AddUsers(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(server->RemoveUsers(0, &none), E_INVALIDARG);
    EXPECT_EQ(server->RemoveUsers(1, &none), S_OK) << "a record without a name is skipped";
    EXPECT_EQ(server->GetUsers(nullptr, &users), E_POINTER);
}

TEST_F(ServerObject, FiltersByTypeAndMode) {
    EXPECT_EQ(Items(qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow), std::vector<std::string>{"*"});
    // The fields hold values that differ from the question, type ips and count 7, so any write by
    // the server would show.
    tagFTPFILTER untouched{qvrFtpSecurityMode_Deny, qvrFtpFilterType_ips, 7, nullptr};
    EXPECT_EQ(server->GetFTPFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny, &untouched), S_OK);
    EXPECT_EQ(untouched.nSize, 7u) << "an empty extension list leaves the record as it came";
    EXPECT_EQ(untouched.Type, qvrFtpFilterType_ips);
    // The same trick the other way round: the record comes in as an allowed extension list of 7
    // and must come back as a denied address list of 0.
    tagFTPFILTER addresses{qvrFtpSecurityMode_Allow, qvrFtpFilterType_exts, 7, nullptr};
    EXPECT_EQ(server->GetFTPFilters(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny, &addresses), S_OK);
    EXPECT_EQ(addresses.nSize, 0u) << "an address list fills mode, type and count";
    EXPECT_EQ(addresses.Type, qvrFtpFilterType_ips);
    EXPECT_EQ(addresses.mode, qvrFtpSecurityMode_Deny);

    EXPECT_EQ(Filter(&IVarnoQuarrine::AddFTPFilters, qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny,
                     {u"EXE", u"BAT"}),
              S_OK);
    EXPECT_EQ(
        Filter(&IVarnoQuarrine::AddFTPFilters, qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow, {u"10.0.0.1"}),
        S_OK);
    // Added as "EXE" and removed as "exe", so extensions compare without regard to case, while
    // "BAT" keeps the spelling it was given.
    EXPECT_EQ(
        Filter(&IVarnoQuarrine::RemoveFTPFilters, qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny, {u"exe"}),
        S_OK);
    EXPECT_EQ(Items(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny), std::vector<std::string>{"BAT"})
        << "the excluded extensions can be replaced";
    EXPECT_EQ(
        Filter(&IVarnoQuarrine::RemoveFTPFilters, qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow, {u"*"}),
        S_OK);
    EXPECT_EQ(Items(qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(Filter(&IVarnoQuarrine::RemoveFTPFilters, qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow, {}),
              E_INVALIDARG);
    // Adding with an unknown type answers S_OK, whereas the getters below refuse an unknown type
    // with E_INVALIDARG.
    EXPECT_EQ(Filter(&IVarnoQuarrine::AddFTPFilters, static_cast<QvrFtpFilterType>(5),
                     qvrFtpSecurityMode_Allow, {u"x"}),
              S_OK);
    EXPECT_EQ(server->AddFTPFilters(nullptr), E_INVALIDARG);
    EXPECT_EQ(server->RemoveFTPFilters(nullptr), E_INVALIDARG);

    EXPECT_EQ(server->GetFTPFilters(static_cast<QvrFtpFilterType>(2), qvrFtpSecurityMode_Allow, &untouched),
              E_INVALIDARG);
    EXPECT_EQ(server->GetFTPFilters(qvrFtpFilterType_ips, static_cast<QvrFtpSecurityMode>(2), &untouched),
              E_INVALIDARG);
    EXPECT_EQ(server->GetFTPFilters(qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow, nullptr), E_POINTER);
    // Read once after the three refused calls; each of them has to leave its own line.
    const std::string log = Log();
    for (const char* line :
         {"GetFTPFilters() - Invalid qvrFtpFilterType", "GetFTPFilters() - Invalid qvrFtpSecurityMode",
          "GetFTPFilters() - Invalid pFilters"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The type is checked but the mode is not, so 9 is stored and read back as it is.
    EXPECT_EQ(server->SetFilterSecurityMode(qvrFtpFilterType_ips, static_cast<QvrFtpSecurityMode>(9)), S_OK);
    QvrFtpSecurityMode mode{};
    EXPECT_EQ(server->GetFilterSecurityMode(qvrFtpFilterType_ips, &mode), S_OK);
    EXPECT_EQ(mode, 9) << "any mode is stored";
    EXPECT_EQ(server->SetFilterSecurityMode(static_cast<QvrFtpFilterType>(3), qvrFtpSecurityMode_Deny),
              E_INVALIDARG);
    EXPECT_EQ(server->GetFilterSecurityMode(static_cast<QvrFtpFilterType>(3), &mode), E_INVALIDARG);
    EXPECT_EQ(server->GetFilterSecurityMode(qvrFtpFilterType_exts, nullptr), E_POINTER);
}

TEST_F(ServerObject, StartTwiceStopAndATakenPort) {
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Set(u"port", CComVariant(static_cast<int>(port))), S_OK);
    EXPECT_EQ(server->Start(), S_OK);
    // A second start is no error: S_FALSE tells that the server was already running. A second stop
    // gives plain S_OK.
    EXPECT_EQ(server->Start(), S_FALSE);
    QvrServiceStatus status{};
    EXPECT_EQ(server->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStarted);
    EXPECT_EQ(server->Status(nullptr), E_POINTER);
    EXPECT_EQ(server->Stop(), S_OK);
    EXPECT_EQ(server->Stop(), S_OK);
    EXPECT_EQ(server->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStopped);

    // Works only after Stop has let go of the port. HeldPort reports 0 when it could not bind, so
    // the check that follows proves that the port is really taken before Start is tried.
    const HeldPort taken(port);
    ASSERT_EQ(taken.port(), port);
    // The log gets a message box line, but the call must return promptly; a real modal box would
    // block this thread until someone closed it.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(server->Start(), TLB_QVR_E_FTPPORTISUSED);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "no box waits for a user";
    EXPECT_NE(Log().find("UiPort - message box Quarrine: FTP port is used."), std::string::npos) << Log();
}

TEST_F(ServerObject, TheIntervalCommandsWriteQvrConfig) {
    // Replaces the whole file and resets the interval to 0. The stream is a temporary that closes
    // at the end of the statement, so the content is on disk before the server reads it.
    const auto write = [&](const char* elements) {
        std::ofstream(folder / "qvr.config")
            << "<qvr>" << elements << "<periodicProfileUpdate>0</periodicProfileUpdate></qvr>";
    };
    const auto interval = [&] {
        std::string value;
        QVR::ReadQvrConfigValue("periodicProfileUpdate", value);
        return value;
    };
    write("");
    struct Case {
        const char16_t* name;
        const char* value;
    } cases[] = {{u"1HOUR", "3600000"},   {u"5min", "300000"}, {u"10Min", "600000"},
                 {u"3hours", "10800000"}, {u"none", "0"},      {u"two hours", "1800000"},
                 {u"30min", "1800000"}};
    // Names match in any case and the value is in milliseconds: "5min" is 5 * 60 * 1000 = 300000.
    // The unknown "two hours" falls back to half an hour, 1800000; it follows "none", which wrote
    // 0, so the fallback is seen to be written.
    for (const auto& c : cases) {
        EXPECT_EQ(server->StartPeriodicProfileUpdate(CComBSTR(c.name)), S_OK);
        EXPECT_EQ(interval(), c.value) << tessaly::com::toUtf8(c.name);
    }
    // The tray holds the interval of the last case, 30 * 60 * 1000.
    EXPECT_EQ(app->Tray().PeriodicInterval(), 1800000);
    // Writing the file anew puts the interval back to 0, so a stored hour would show as 3600000.
    // The command still answers S_OK.
    write("<EnableMeasures>FALSE</EnableMeasures>");
    EXPECT_EQ(server->StartPeriodicProfileUpdate(CComBSTR(u"1hour")), S_OK);
    EXPECT_EQ(interval(), "0") << "measures off: nothing written";
}

TEST_F(ServerObject, UpdateAutomaticallyTogglesTheProfileUpdateSwitch) {
    // The value starts empty on every read, so a result from an earlier step cannot carry over.
    const auto enabled = [&] {
        std::string value;
        ReadConfigAttribute("profileUpdate", "enable", value);
        return value;
    };
    std::ofstream(folder / "qvr.config") << "<qvr><profileUpdate enable=\"True\"/></qvr>";
    app->Tray().OnUpdateAutomatically();
    EXPECT_EQ(enabled(), "false") << "true in any case turns it off";
    app->Tray().OnUpdateAutomatically();
    EXPECT_EQ(enabled(), "true");
    // Without the element the setting reads as true, and the handler must not create it; the file
    // is compared in full at the end.
    std::ofstream(folder / "qvr.config") << "<qvr/>";
    app->Tray().OnUpdateAutomatically();
    EXPECT_EQ(enabled(), "true") << "without the element nothing changes";
    std::ifstream in(folder / "qvr.config");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "<qvr/>");
}

TEST_F(ServerObject, EventsReachEverySinkFromTheEngineThreads) {
    CComObject<EventSink>* failing = nullptr;
    CComObject<EventSink>* second = nullptr;
    // CreateInstance returns an object with a reference count of 0. The smart pointers below take
    // the first references and keep both raw pointers valid to the end of the test.
    CComObject<EventSink>::CreateInstance(&failing);
    CComObject<EventSink>::CreateInstance(&second);
    CComPtr<IDispatch> heldFailing(failing), heldSecond(second);
    // This sink is advised first, so the events found in the second one show that a failing sink
    // does not end the delivery.
    failing->failing = true;
    DWORD cookies[2]{};
    ASSERT_EQ(EventPoint()->Advise(heldFailing, &cookies[0]), S_OK);
    ASSERT_EQ(EventPoint()->Advise(heldSecond, &cookies[1]), S_OK);

    const std::uint16_t port = FreePort();
    ASSERT_EQ(Set(u"port", CComVariant(static_cast<int>(port))), S_OK);
    ASSERT_EQ(Add(User(u"scanner", u"pw",
                       {{tessaly::com::toUtf16(QVR::GetFtpRootFolder()).c_str(), u"/",
                         qvrFtpDirPermissions_Upload}})),
              S_OK);
    ASSERT_EQ(server->Start(), S_OK);
    const fs::path scan = logFolder.path() / "page.tif";
    std::ofstream(scan) << "12345";
    // Curl runs on another thread because this one must keep serving its queue for the events to
    // reach the sinks during the upload.
    const int uploaded = Serving([&] {
        return tessaly::testing::runProcess({"curl", "-sS", "--max-time", "20", "-u", "scanner:pw", "-T",
                                             scan.string(), "ftp://127.0.0.1:" + std::to_string(port) + "/"})
            .exitCode;
    });
    EXPECT_EQ(uploaded, 0);
    // The last event may still be queued when curl has finished, so this waits for it; the loop
    // below checks without waiting.
    EXPECT_TRUE(Eventually([&] { return second->Has("6 127.0.0.1 5"); }));
    for (EventSink* sink : {failing, second}) {
        EXPECT_TRUE(sink->Has("1")) << "OnFTPStart";
        EXPECT_TRUE(sink->Has("3 127.0.0.1 scanner empty"));
        // The account's "/" is the FTP root folder, so the event names the uploaded file by its
        // full path there.
        EXPECT_TRUE(sink->Has("5 127.0.0.1 1 1 " + QVR::GetFtpRootFolder() + "/page.tif"));
        EXPECT_TRUE(sink->Has("4 scanner"));
        EXPECT_TRUE(sink->Has("6 127.0.0.1 5"));
    }
    EXPECT_TRUE(Eventually([&] {
        return Log().find("UiPort - scan job notice: Received a scan job from 127.0.0.1") !=
               std::string::npos;
    }));
    EXPECT_EQ(server->Stop(), S_OK);
    // Checked without serving the queue: the stop event has arrived by the time Stop returns.
    EXPECT_TRUE(second->Has("2")) << "OnFTPStop";

    // A failed start: the error event, with its text and code.
    const HeldPort taken(port);
    ASSERT_EQ(taken.port(), port);
    EXPECT_EQ(server->Start(), TLB_QVR_E_FTPPORTISUSED);
    // The code is compared as a signed decimal, hence the cast to int before it becomes text.
    EXPECT_TRUE(
        second->Has("7 FTP port is used. " + std::to_string(static_cast<int>(TLB_QVR_E_FTPPORTISUSED))));
    EXPECT_NE(Log().find("CVarnoXBQuarrine::OnFTPError() - FTP port is used."), std::string::npos);

    // A cookie is good for one removal; using it again gives CONNECT_E_NOCONNECTION and leaves the
    // second sink's connection alone.
    EXPECT_EQ(EventPoint()->Unadvise(cookies[0]), S_OK);
    EXPECT_EQ(EventPoint()->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(EventPoint()->Unadvise(cookies[1]), S_OK);
}

TEST_F(ServerObject, StrongConnectionsAreCounted) {
    CComPtr<IExternalConnection> connection;
    ASSERT_EQ(server->QueryInterface(IID_IExternalConnection, reinterpret_cast<void**>(&connection)), S_OK);
    // The result is the number of strong connections, so a weak one leaves it at 0.
    EXPECT_EQ(connection->AddConnection(EXTCONN_WEAK, 0), 0u);
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 1u);
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 2u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 1u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 0u);
    // The count stays at 0 instead of wrapping round, though two releases already matched the two
    // strong connections.
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 0u) << "nothing left to release";
    // The last one closed: the main window is asked to go (no shutdown monitor runs here, so it goes).
    EXPECT_TRUE(Eventually([&] { return !IsWindow(app->Tray().Window()); }));
}

} // namespace
} // namespace quarrine
