// The per-copier steps of the upkeep object against a copier of the test: an asynchronous start that the
// copier refuses or whose events cannot be connected, the validation gate with its two validation codes, and
// what EnableMeasures switches (the blocked check, the wider reachability rule, the validation before a
// save, the failure record of a synchronous save).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/connectionpoint.h"
#include "com/objectroot.h"
#include "framework/folders.h"
#include "framework/qvr_config.h"
#include "os/folders.h"
#include "upkeep/profile_update.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

// How the copier answers for its events.
enum class Events {
    Connected,     // the sink is connected
    NoContainer,   // the copier offers no connection points
    NoPoint,       // it has no point for the copier events
    AdviseRefused, // its point refuses the sink
};

// The copier's connection point for its events, which counts the sinks connected.
class TestEventPoint : public CComObjectRootEx<CComSingleThreadModel>,
                       public IConnectionPointContainer,
                       public IConnectionPoint {
public:
    BEGIN_COM_MAP(TestEventPoint)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IConnectionPoint)
    END_COM_MAP()

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // Clears the out pointer first, so every refusal leaves null there. On success the caller gets
    // the same object under its other interface with a reference of its own to release.
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        *point = nullptr;
        // A copier set to NoPoint and a query for some other event interface get the same answer,
        // so only the copier events interface can lead to a connection.
        if (events == Events::NoPoint || riid != DIID__IVarnoXBCopierEvents)
            return CONNECT_E_NOCONNECTION;
        *point = this;
        (*point)->AddRef();
        return S_OK;
    }
    // IConnectionPoint
    HRESULT GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    // The sink itself is neither kept nor called: this point only counts, so no event ever reaches
    // the upkeep through it. A refusal leaves before the count is raised, and the cookie is the
    // same for each connection.
    HRESULT Advise(IUnknown*, DWORD* cookie) override {
        if (events == Events::AdviseRefused)
            return CONNECT_E_ADVISELIMIT;
        ++connected;
        *cookie = 7;
        return S_OK;
    }
    // The cookie is not looked at. The count is a plain difference, so a sink disconnected twice
    // would show as -1 and fail a check for 0 just as a forgotten one would.
    HRESULT Unadvise(DWORD) override {
        --connected;
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    Events events = Events::Connected;
    int connected = 0;
};

// A copier whose answers the test sets and whose calls it records.
class TestCopier : public CComObjectRootEx<CComSingleThreadModel>, public IVarnoXBCopier {
public:
    // A query for the connection point container is passed on to the separate object in container.
    // That is what lets a test take the connection points away at run time: once container is
    // null, the query finds no interface.
    BEGIN_COM_MAP(TestCopier)
    COM_INTERFACE_ENTRY(IVarnoXBCopier)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IConnectionPointContainer, container)
    END_COM_MAP()

    static CComPtr<IVarnoXBCopier> Make(TestCopier*& made) {
        // CreateInstance gives an object without references; the first one is taken by the smart
        // pointer built in the return line.
        CComObject<TestCopier>* object = nullptr;
        EXPECT_EQ(CComObject<TestCopier>::CreateInstance(&object), S_OK);
        CComObject<TestEventPoint>* point = nullptr;
        EXPECT_EQ(CComObject<TestEventPoint>::CreateInstance(&point), S_OK);
        object->point = point;
        // The cast picks one of the two interfaces through which the point derives from IUnknown;
        // without it the conversion would be ambiguous. This reference keeps the raw pointer in
        // point valid after SetEvents has released container.
        object->held = static_cast<IConnectionPointContainer*>(point);
        object->container = object->held;
        // The raw pointer owns nothing. It is usable only as long as someone holds the returned
        // smart pointer.
        made = object;
        return CComPtr<IVarnoXBCopier>(object);
    }
    // How it answers for its events.
    void SetEvents(Events events) {
        // The point acts on NoPoint and AdviseRefused by itself; NoContainer works by dropping the
        // container. Nothing puts the container back, so a copier set to NoContainer stays that
        // way and the next case needs a new one.
        point->events = events;
        if (events == Events::NoContainer)
            container.Release();
    }
    int Connected() const { return point->connected; }

    // IVarnoXBCopier
    HRESULT get_ip(BSTR* ip) override {
        *ip = CComBSTR(u"192.0.2.7").Detach();
        return S_OK;
    }
    // Saving and deleting differ here only in the name recorded; the profiles and the text
    // argument are ignored.
    HRESULT SaveProfilesToStorage(VARIANT, BSTR, VARIANT_BOOL async, LONG* cookie) override {
        return Operation("save", async, cookie);
    }
    HRESULT DeleteProfilesFromMFP(VARIANT, BSTR, VARIANT_BOOL async, LONG* cookie) override {
        return Operation("delete", async, cookie);
    }
    HRESULT get_ProfilesModified(VARIANT_BOOL* value) override {
        *value = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_ProfilesToDel(VARIANT_BOOL* value) override {
        *value = VARIANT_TRUE;
        return S_OK;
    }
    // Starts at 1 and falls to 0 once a synchronous operation has run with savesAll set. This is
    // how a caller can tell a save that returned S_OK but saved nothing from one that did its
    // work.
    HRESULT get_ProfilesModifiedCount(LONG* count) override {
        *count = modified;
        return S_OK;
    }
    HRESULT get_Status(VARIANT_BOOL, LONG, QvrCopierStatus* value) override {
        *value = status;
        return S_OK;
    }
    HRESULT get_Blocked(VARIANT_BOOL* value) override {
        *value = blocked ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Recorded before it answers, so a refused validation shows up in calls as well, and its place
    // in the list tells whether it came before the operation.
    HRESULT ValidateCopier(BSTR) override {
        calls.push_back("validate");
        return validation;
    }
    // The three failure values are kept as the text that was written, so a test can set a count
    // that is no number and can see exactly what the upkeep stored.
    HRESULT get_Failcount(BSTR* value) override { return Get(failcount, value); }
    HRESULT put_Failcount(BSTR value) override { return Put(failcount, value); }
    HRESULT get_FirstFailTime(BSTR* value) override { return Get(firstFailTime, value); }
    HRESULT put_FirstFailTime(BSTR value) override { return Put(firstFailTime, value); }
    HRESULT get_CurFailTime(BSTR* value) override { return Get(curFailTime, value); }
    HRESULT put_CurFailTime(BSTR value) override { return Put(curFailTime, value); }

    // From here on the members only fail with E_NOTIMPL, so an upkeep step that came to depend on
    // one of them would get an error instead of an invented value.
    HRESULT put_ip(BSTR) override { return E_NOTIMPL; }
    HRESULT GetProfilesFromStorage(VARIANT, QvrProfileType, IVarnoXBPropertyBag*, VARIANT_BOOL,
                                   LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT get_Profiles(IVarnoXBProfiles**) override { return E_NOTIMPL; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Alias(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Alias(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DNSName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_DNSName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_PropertiesAsXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Properties(IVarnoXBProperties**) override { return E_NOTIMPL; }
    HRESULT get_Stylesheet(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Autodetected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_SaveToStorageError(VARIANT*, VARIANT*, LONG*) override { return E_NOTIMPL; }
    HRESULT get_DNSPrimary(VARIANT_BOOL, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_DNSSecondary(VARIANT_BOOL, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_LogonRequired(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Logon(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ID(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ProfilesCountToDel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Blocked(VARIANT_BOOL) override { return E_NOTIMPL; }
    // IDispatch
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    CComPtr<IUnknown> container; // null: no connection points
    CComPtr<IUnknown> held;      // the point
    TestEventPoint* point = nullptr;
    // Looked at only for asynchronous calls; a synchronous operation returns S_OK whatever is set
    // here.
    HRESULT started = S_OK; // the answer to an asynchronous start
    HRESULT validation = S_OK;
    bool savesAll = true; // a synchronous save saves every modified profile
    bool blocked = false;
    QvrCopierStatus status = qvrCopierStatusOnline;
    LONG modified = 1;
    std::string failcount = "0";
    std::string firstFailTime;
    std::string curFailTime = "0";
    std::vector<std::string> calls;

private:
    // Records the call with its mode, as in "save async" or "delete sync", then answers. An
    // asynchronous start hands out cookie 41 only for exactly S_OK; S_FALSE gives cookie 0 and is
    // returned as it is. The modified count is left alone then, since nothing has been completed
    // yet.
    HRESULT Operation(const char* name, VARIANT_BOOL async, LONG* cookie) {
        calls.push_back(std::string(name) + (async ? " async" : " sync"));
        if (async) {
            *cookie = started == S_OK ? 41 : 0;
            return started;
        }
        // With savesAll false the call still returns S_OK but modified stays at 1: a save that ran
        // and saved nothing.
        if (savesAll)
            modified = 0;
        *cookie = 0;
        return S_OK;
    }
    // Detach hands the string over to the caller, who has to free it.
    static HRESULT Get(const std::string& field, BSTR* value) {
        *value = CComBSTR(std::string_view(field)).Detach();
        return S_OK;
    }
    static HRESULT Put(std::string& field, BSTR value) {
        field = CComBSTR(tessaly::com::view(value)).utf8();
        return S_OK;
    }
};

// Each test gets its own app, log and copier, while the settings file lies in a shared data folder
// and is therefore written anew by SetUp with measures on and a fail limit of 5.
class CopierOperation : public ::testing::Test {
protected:
    void SetUp() override {
        Settings("TRUE", "5");
        logs = tessaly::os::dataRoot() / "operation-logs";
        // Log lines of an earlier test would satisfy the searches of the next one, so the folder
        // starts empty.
        fs::remove_all(logs);
        fs::create_directories(logs);
        tessaly::ftp::ServerSettings settings;
        settings.logEnabled = true;
        ASSERT_TRUE(app.Logger().Open(logs.string(), settings));
        copier = TestCopier::Make(test);
    }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the next reader finds the complete text.
    static void Settings(const std::string& measures, const std::string& limit) {
        const fs::path folder = QVR::GetDataFolder();
        fs::create_directories(folder);
        std::ofstream(folder / "qvr.config")
            << "<qvr><EnableMeasures>" << measures << "</EnableMeasures><DiscardedScannerTimeout>" << limit
            << "</DiscardedScannerTimeout></qvr>";
    }
    // Reads the whole log anew. Tests note its size before a step and search from that offset,
    // which keeps lines of earlier cases out of the result.
    std::string Log() {
        std::ifstream in(app.Logger().CurrentPath());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Run(bool save, bool async) {
        return save ? upkeep.SaveCopierProfiles(copier, async) : upkeep.DeleteCopierProfiles(copier, async);
    }

    CQuarrineApp app;
    // Declared after app because it takes a reference to it and to its logger; members are built
    // in order of declaration and destroyed in reverse.
    CLoggedProfileUpdate upkeep{app, nullptr, &app.Logger()};
    TestCopier* test = nullptr;
    CComPtr<IVarnoXBCopier> copier;
    fs::path logs;
};

// An asynchronous start counts as failed when the copier refuses it or when its events cannot be connected;
// nothing stays pending and no sink stays connected.
TEST_F(CopierOperation, AnAsynchronousStartThatIsRefusedOrCannotBeConnectedFails) {
    // S_FALSE is a success code, yet the start must count as failed: only S_OK will do. The three
    // cases with event trouble expect no call at all, which fixes the order: the sink is connected
    // before the copier is asked to start.
    const struct {
        const char* name;
        Events events;
        HRESULT started;
        bool result;
        std::vector<std::string> called; // for a save
    } cases[] = {
        {"started", Events::Connected, S_OK, true, {"save async"}},
        {"refused", Events::Connected, E_FAIL, false, {"save async"}},
        {"not S_OK", Events::Connected, S_FALSE, false, {"save async"}},
        {"no connection points", Events::NoContainer, S_OK, false, {}},
        {"no point for the events", Events::NoPoint, S_OK, false, {}},
        {"the sink refused", Events::AdviseRefused, S_OK, false, {}},
    };
    for (const bool save : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(save ? "save, " : "delete, ") + c.name);
            // The "started" case leaves an operation pending. Without this the next case would
            // count it too and find 1 where it expects 0.
            upkeep.CancelPendingOperations();
            copier = TestCopier::Make(test);
            test->SetEvents(c.events);
            test->started = c.started;
            const std::size_t logged = Log().size();
            EXPECT_EQ(Run(save, true), c.result);
            std::vector<std::string> called = c.called;
            // The table lists the calls of a save; a deletion has to make the same number under
            // its own name. An empty list stays empty for both.
            if (!save && !called.empty())
                called = {"delete async"};
            EXPECT_EQ(test->calls, called);
            EXPECT_EQ(upkeep.PendingOperations(), c.result ? 1u : 0u);
            EXPECT_EQ(test->Connected(), c.result ? 1 : 0) << "a failed start leaves no sink connected";
            const std::string name = save ? "SaveCopierProfiles" : "DeleteCopierProfiles";
            // Both outcomes leave a line in the log, the end line for success and the catch line
            // for failure, so the search also shows which path was taken.
            const std::string line =
                "CProfileUpdate::" + name + (c.result ? "() - End" : "() - Inside Catch");
            EXPECT_NE(Log().find(line, logged), std::string::npos) << Log().substr(logged);
        }
    }
    upkeep.CancelPendingOperations();
    EXPECT_EQ(test->Connected(), 0);
}

// A copier at the fail limit is validated first: the two validation codes skip it with its fail count
// raised, another failure is an error of the operation, success lets it go on; below the limit nothing is
// validated.
TEST_F(CopierOperation, TheValidationGateSkipsACopierOnEitherValidationCode) {
    // With the limit at 5, "5" is already at it and "4" is not. "x" is treated like a count below
    // the limit: it goes on although its validation code would have stopped it. The casts are
    // needed because HRESULT is signed and these codes do not fit it without a conversion.
    const struct {
        const char* name;
        const char* failcount;
        HRESULT validation;
        bool result;
        const char* failcountAfter;
        bool started;
        bool error;
    } cases[] = {
        {"another type of copier", "5", static_cast<HRESULT>(0x82150419), false, "6", false, false},
        {"unexpected validation error", "5", static_cast<HRESULT>(0x82150613), false, "6", false, false},
        {"another failure", "7", E_ACCESSDENIED, false, "7", false, true},
        {"validated", "5", S_OK, true, "5", true, false},
        {"below the limit", "4", static_cast<HRESULT>(0x82150613), true, "4", true, false},
        {"no number", "x", static_cast<HRESULT>(0x82150613), true, "x", true, false},
    };
    for (const bool save : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(save ? "save, " : "delete, ") + c.name);
            // A new copier for each case, because a run changes the fail count and adds to the
            // recorded calls.
            copier = TestCopier::Make(test);
            test->failcount = c.failcount;
            test->validation = c.validation;
            const std::size_t logged = Log().size();
            EXPECT_EQ(Run(save, false), c.result);
            // A save that goes through resets the count, a deletion that goes through does not:
            // "4" becomes "0" after a save and stays "4" after a deletion. Where the run was
            // stopped, the table's value holds for both.
            EXPECT_EQ(test->failcount, c.result && save ? "0" : c.failcountAfter);
            const bool validated = !test->calls.empty() && test->calls.front() == "validate";
            // The names are turned into strings so that their text is compared and not the address
            // of the literal.
            EXPECT_EQ(validated,
                      std::string(c.name) != "below the limit" && std::string(c.name) != "no number");
            // The exact number of calls is checked: 2 for "validated", 1 for a copier skipped by
            // validation or started without it. Any additional call would show.
            EXPECT_EQ(test->calls.size(), (validated ? 1u : 0u) + (c.started ? 1u : 0u));
            // Being skipped for a validation code is no error and leaves no catch line; only
            // E_ACCESSDENIED does.
            EXPECT_EQ(Log().find("Inside Catch", logged) != std::string::npos, c.error)
                << Log().substr(logged);
        }
    }
}

// Without measures the blocked mark is ignored, only an online copier counts as reachable, a save is not
// validated (a delete still is) and a synchronous save that saved nothing writes no failure record (the reset
// after a successful one still is written). The value is compared upper-cased.
TEST_F(CopierOperation, EnableMeasuresSwitchesTheBlockedCheckReachabilityValidationAndFailureRecord) {
    // Only the word true, in either case, switches measures on; an empty value or "yes" counts as
    // off.
    const struct {
        const char* value;
        bool on;
    } values[] = {{"TRUE", true}, {"true", true}, {"FALSE", false}, {"", false}, {"yes", false}};
    for (const auto& [value, on] : values) {
        SCOPED_TRACE(std::string("EnableMeasures \"") + value + "\"");
        // The upkeep object stays the same for all the values, so the checks hold only if a change
        // of the file takes effect without building it again.
        Settings(value, "5");
        copier = TestCopier::Make(test);
        test->blocked = true;
        EXPECT_EQ(upkeep.IsCopierBlocked(copier), on);
        // The status that tells the two reachability rules apart: reachable with measures,
        // unreachable without. Online has to pass under both.
        test->status = qvrCopierStatusCommunicationError;
        EXPECT_EQ(upkeep.CopierIsReachable(copier), on);
        test->status = qvrCopierStatusOnline;
        EXPECT_TRUE(upkeep.CopierIsReachable(copier));

        // At the fail limit with a device that answers as another copier.
        for (const bool save : {true, false}) {
            copier = TestCopier::Make(test);
            test->failcount = "5";
            test->validation = static_cast<HRESULT>(0x82150419);
            // Only the save without measures goes through, as it alone skips the validation that
            // would refuse it. A deletion asks for the validation either way and is stopped.
            EXPECT_EQ(Run(save, false), save && !on) << (save ? "save" : "delete");
            EXPECT_EQ(!test->calls.empty() && test->calls.front() == "validate", on || !save)
                << (save ? "save" : "delete");
        }

        // A synchronous save that saved nothing, then one that saved everything.
        copier = TestCopier::Make(test);
        test->savesAll = false;
        // Below the limit of 5, so no validation gets in the way and the save is reached with
        // measures on as well.
        test->failcount = "2";
        EXPECT_TRUE(Run(true, false));
        // With measures the first save writes both times. The operation itself is still reported
        // as successful, since the copier returned S_OK.
        EXPECT_EQ(test->firstFailTime.empty(), !on);
        EXPECT_EQ(test->curFailTime != "0", on);
        EXPECT_EQ(test->failcount, "2") << "raised only by the periodic run";
        // The same copier is used again, so with measures on there is a record from the save
        // before for the reset to clear.
        test->savesAll = true;
        EXPECT_TRUE(Run(true, false));
        EXPECT_EQ(test->failcount, "0");
        EXPECT_EQ(test->firstFailTime, "");
        EXPECT_EQ(test->curFailTime, "0");
    }
}

} // namespace
} // namespace quarrine
