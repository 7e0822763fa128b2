/*
 * Activates COM classes in other processes over the session bus and checks how those servers
 * start, are shared, load files and end. A test usually registers a class with an executable, has
 * the bus reread its service files, and then creates an object, which makes the bus start the
 * server. Whether a class's bus name has an owner serves as the sign that its server is running.
 * Other processes start and end at their own pace, so the tests poll for such changes while still
 * serving calls to this apartment. The bus outlives a single test, so registering first waits
 * until an earlier server of the class has gone. Two tests instead register class objects in the
 * test process itself.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "RemotingSample_proxy.h"
#include "com/comvariant.h"
#include "com/git.h"
#include "com/guidtext.h"
#include "com/persist.h"
#include "com/registration.h"
#include "com/remoting/fromfile.h"
#include "com/runtime.h"
#include "moduleserver.h"
#include "sampleserver.h"
#include "storage/compound_file.h"
#include "storage/storage.h"
#include "testsupport/process.h"

using namespace tessaly::com::remoting;
using tessaly::com::view;

namespace {

// Registered below with an executable that does not exist, so its activation gets as far as
// starting a server.
constexpr CLSID kBroken{0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x11}};
// Never given an executable. It is known only while a test has a class object registered for it in
// this process.
constexpr CLSID kUnknown{0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x12}};

std::string utf8(BSTR text) {
    return tessaly::com::toUtf8(view(text));
}

// Asks the bus itself, so it sees names held by this process and by others alike. A call that
// fails counts as no owner.
bool nameHasOwner(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // The session connection is shared within the process. This drops just the reference taken
    // above.
    g_object_unref(bus);
    // The format "b" writes a gboolean, which is an int, so a C++ bool would be too small to
    // receive it.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// Waits, serving this apartment's queue, until done answers true; false when it never does.
bool eventually(const std::function<bool()>& done) {
    // 500 rounds with a pause of 10 ms give up after about five seconds, plus the time spent in
    // done and in serving calls.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        // FALSE keeps the iteration from blocking, so the loop ends once nothing is ready and done
        // is asked again. Without it, calls to objects of this apartment would wait for as long as
        // the test polls.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return false;
}

// Registers clsid as served by executable, and has the bus read the service file now. A server an earlier
// test started ends first.
void registerServer(REFCLSID clsid, const char16_t* executable) {
    const tessaly::com::ClassRegistration table{u"Tessaly.Sample.1", u"Tessaly.Sample", u"sample"};
    // The ASSERT macros return from the function they stand in, so a helper that uses them has to
    // return void.
    ASSERT_EQ(tessaly::com::registerClass(clsid, table, tessaly::com::ServerKind::Local, executable, true),
              S_OK);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without the reload the bus might not yet know the service file just written, and could not
    // start the server by name.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);
    // While an old server still holds the name, an activation would reach that one, or fail
    // because it is stopping, instead of starting the executable registered here.
    ASSERT_TRUE(eventually([&] { return !nameHasOwner(tessaly::com::busNameOfClass(clsid)); }));
}

class LocalServer : public ::testing::Test {
protected:
    // SUCCEEDED also accepts S_FALSE, the answer when the thread has been initialized before. That
    // too has to be balanced by the call in TearDown.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    // The smart pointers of a test are locals of its body, so they have released their proxies by
    // the time this runs.
    void TearDown() override { CoUninitialize(); }
};

} // namespace

TEST_F(LocalServer, CreatingAnInstanceStartsTheServer) {
    // The empty u"" in front turns the path macro, a plain string literal, into a UTF-16 one.
    registerServer(sample::CLSID_SampleLocal, u"" CLASS_SERVER);
    CComPtr<ISampleServer> object;
    ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    CComBSTR answer;
    ASSERT_EQ(object->Echo(CComBSTR(u"hi"), &answer), S_OK);
    // The part between the prefix and ": hi" differs from one server process to the next, so only
    // the two ends are compared.
    EXPECT_TRUE(view(answer).starts_with(u"local ")) << utf8(answer);
    EXPECT_TRUE(view(answer).ends_with(u": hi"));

    // The server hands out one object: it comes back as the same proxy.
    CComPtr<ISampleServer> again;
    ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&again)),
              S_OK);
    EXPECT_EQ(again.p, object.p);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(sample::CLSID_SampleLocal, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IUnknown> aggregated;
    // A non-null outer object asks for aggregation, which does not work across processes and has
    // to be refused.
    EXPECT_EQ(factory->CreateInstance(object, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
}

// The server ends after its last client lets go; an activation in its grace period fails, one after its
// end starts a fresh server.
TEST_F(LocalServer, TheServerEndsAfterTheLastReleaseAndAFreshOneStartsLater) {
    registerServer(sample::CLSID_SampleLocal, u"" CLASS_SERVER);
    const std::string name = tessaly::com::busNameOfClass(sample::CLSID_SampleLocal);
    CComPtr<ISampleServer> object;
    ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    CComBSTR first;
    // With an empty text the answer holds just what the server adds itself. It is kept to compare
    // with the answer of the next server.
    ASSERT_EQ(object->Echo(CComBSTR(u""), &first), S_OK);
    // Also sets the pointer to null, so that its address can be passed to the next activation.
    object.Release();
    // Must follow the release at once, while the server is still in its grace period. A pause here
    // could let it end, and the call would then start a new one.
    EXPECT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              CO_E_SERVER_STOPPING);
    // Waiting for the name to become free marks the end of the old server, after which the bus can
    // start another.
    ASSERT_TRUE(eventually([&] { return !nameHasOwner(name); }));
    ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    CComBSTR second;
    ASSERT_EQ(object->Echo(CComBSTR(u""), &second), S_OK);
    // Different answers to the same text show that a second process replied.
    EXPECT_NE(utf8(first), utf8(second));
}

// Two client processes reach the one object of a singleton class: what one hands it, the other finds there
// (and calls, through the server, in the first client).
TEST_F(LocalServer, TwoClientProcessesShareTheSingleton) {
    registerServer(sample::CLSID_SampleLocal, u"" CLASS_SERVER);
    CComPtr<ISampleServer> object;
    ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // The class travels as text because a process takes strings as arguments. The process object
    // lives to the end of the test, since the call below runs in that process.
    tessaly::testing::Subprocess other(
        {SAMPLE_PROCESS, "keep", tessaly::com::formatGuid(sample::CLSID_SampleLocal)});
    CComPtr<ISampleServer> kept;
    // The other client needs time to start and hand over its object. Until then Kept may succeed
    // with a null pointer, so both the result and the pointer are tested.
    ASSERT_TRUE(eventually([&] {
        // Empties the pointer before its address is passed again in the next round.
        kept.Release();
        return SUCCEEDED(object->Kept(&kept)) && kept;
    }));
    CComBSTR answer;
    // The answer's wording comes from the object in the other client, which shows that the call
    // went on to that process and was not answered by the server.
    ASSERT_EQ(kept->Echo(CComBSTR(u"x"), &answer), S_OK);
    EXPECT_EQ(view(answer), u"kept by another client: x");
    // Both references to the other client's object are dropped, this one and the server's, before
    // that client goes away.
    kept.Release();
    object->Keep(nullptr);
}

namespace {

// A compound file of the sample class at path.
void writeDocument(const std::u16string& path) {
    CComPtr<IStorage> storage;
    // The exclusive mode keeps others from opening the file while the storage is held. Its release
    // on return is what lets the server open it.
    ASSERT_EQ(
        StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, &storage),
        S_OK);
    // Stamps the file with its class. The tests activate it without naming a CLSID, so this is the
    // only thing that leads to the server.
    ASSERT_EQ(storage->SetClass(sample::CLSID_SampleLocal), S_OK);
    ASSERT_EQ(storage->Commit(0), S_OK);
}

} // namespace

TEST_F(LocalServer, CreateFromFileLoadsTheFileInTheServerItsClassNames) {
    registerServer(sample::CLSID_SampleLocal, u"" CLASS_SERVER);
    // Held throughout, so that one server serves both files.
    CComPtr<ISampleServer> keeper;
    ASSERT_EQ(CoCreateInstance(sample::CLSID_SampleLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&keeper)),
              S_OK);
    const std::u16string folder = tessaly::com::toUtf16(g_get_tmp_dir());
    // The leaf name decides which outcome is expected: whole.doc loads with S_OK, partial with
    // S_FALSE and an error text.
    for (const char16_t* leaf : {u"/whole.doc", u"/partial"}) {
        SCOPED_TRACE(utf8(CComBSTR(leaf)));
        std::u16string path = folder + leaf;
        writeDocument(path);
        // The result starts as a failure, so the S_OK checked below must have been written by the
        // call.
        MULTI_QI qi{&IID_IPersistFile, nullptr, E_FAIL};
        // The second argument, the CLSID, is null, so the class is taken from the file.
        const HRESULT hr = CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_LOCAL_SERVER, STGM_READ,
                                                 path.data(), 1, &qi);
        const bool partial = std::u16string_view(leaf) == u"/partial";
        // S_FALSE is still a success code: the object is returned even though the file was read
        // only in part.
        ASSERT_EQ(hr, partial ? S_FALSE : S_OK);
        ASSERT_EQ(qi.hr, S_OK);
        CComPtr<IPersistFile> file;
        // The call already counted a reference for the caller. Attach takes it over without adding
        // a second.
        file.Attach(static_cast<IPersistFile*>(qi.pItf));
        if (partial) {
            CComPtr<IErrorInfo> info;
            // GetErrorInfo takes the error object off the thread, and gives S_OK only if there was
            // one. It is read before other calls on the proxy can replace it.
            ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
            CComBSTR description;
            info->GetDescription(&description);
            EXPECT_EQ(view(description), u"only part of the file was read");
        }
        LPOLESTR current = nullptr;
        ASSERT_EQ(file->GetCurFile(&current), S_OK);
        // For a temporary folder of /tmp the first round expects "/tmp/whole.doc|0".
        EXPECT_EQ(std::u16string_view(current), path + u"|0");
        // The server's answer arrives in task memory that belongs to the caller.
        CoTaskMemFree(current);
        // The class is a singleton: the object is the one the server hands everyone.
        CComPtr<IUnknown> one, two;
        // COM promises a stable pointer for IUnknown only, so identity is compared through it and
        // not through the two different interfaces.
        keeper->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&one));
        file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&two));
        EXPECT_EQ(one.p, two.p);
    }
}

TEST_F(LocalServer, CreateFromFileRefusesWhatIsNoCompoundFile) {
    std::u16string missing = tessaly::com::toUtf16(g_get_tmp_dir()) + u"/missing.doc";
    MULTI_QI qi{&IID_IPersistFile, nullptr, E_FAIL};
    // Which failure comes back is left open. What matters is that the call fails and hands out no
    // object.
    EXPECT_FALSE(SUCCEEDED(CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_LOCAL_SERVER, STGM_READ,
                                                 missing.data(), 1, &qi)));
    EXPECT_EQ(qi.pItf, nullptr);
    // A null file name is an invalid argument, unlike the name of a missing file above.
    EXPECT_EQ(
        CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_LOCAL_SERVER, STGM_READ, nullptr, 1, &qi),
        E_INVALIDARG);
}

TEST_F(LocalServer, AServerThatCannotStartIsAnExecFailure) {
    // The class is properly registered and just its executable is missing, so the error has to
    // differ from that of an unregistered class.
    registerServer(kBroken, u"/nonexistent/server");
    CComPtr<ISampleServer> object;
    EXPECT_EQ(CoCreateInstance(kBroken, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(object.p, nullptr);
}

TEST_F(LocalServer, AClassWithoutAServerIsNotRegistered) {
    // No registerServer call here: with no executable on record there is nothing to start.
    CComPtr<ISampleServer> object;
    EXPECT_EQ(CoCreateInstance(kUnknown, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
}

// Inside a server, a class object it registered itself is the object, never a proxy.
TEST_F(LocalServer, ARegisteredClassObjectIsFoundInTheProcess) {
    // Lives on the stack of the test, so AddRef and Release return fixed numbers and never delete
    // it.
    class Factory final : public IClassFactory {
    public:
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid != IID_IUnknown && riid != IID_IClassFactory)
                return E_NOINTERFACE;
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
        HRESULT LockServer(BOOL) override { return S_OK; }
    } factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kUnknown, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    IClassFactory* found = nullptr;
    ASSERT_EQ(CoGetClassObject(kUnknown, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&found)),
              S_OK);
    // The same address shows that no proxy was put in between. The pointer needs no release, since
    // this factory does not count.
    EXPECT_EQ(found, static_cast<IClassFactory*>(&factory));
    // Has to come before the factory leaves the stack, or the registration would be left with a
    // dangling pointer. The second call shows that a cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

// A registration made suspended takes its class's bus name only when class objects are resumed, and gives
// it up when revoked.
TEST_F(LocalServer, ASuspendedRegistrationIsOfferedOnResume) {
    // The test needs some class object to register, and the one of the Global Interface Table can
    // be had without starting a server.
    CComPtr<IUnknown> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_StdGlobalInterfaceTable, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    const std::string name = tessaly::com::busNameOfClass(kUnknown);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kUnknown, factory, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
              S_OK);
    // The name is checked directly and not through eventually, here and after the resume and the
    // revocation: the change has to be complete when the call returns.
    EXPECT_FALSE(nameHasOwner(name));
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_TRUE(nameHasOwner(name));
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_FALSE(nameHasOwner(name));
    // What is no class object is refused.
    const CComPtr<ISampleServer> plain = sample::newServer(u"");
    // A server object is a valid COM object but has no IClassFactory, hence E_NOINTERFACE. The
    // check that follows shows that the refused registration did not take the bus name.
    EXPECT_EQ(CoRegisterClassObject(kUnknown, plain, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              E_NOINTERFACE);
    EXPECT_FALSE(nameHasOwner(name));
    void* none = nullptr;
    // The revoked registration leaves nothing behind: the class is unknown in the process again.
    EXPECT_EQ(CoGetClassObject(kUnknown, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, &none),
              REGDB_E_CLASSNOTREG);
}

// A server built on the executable module, linking the runtime only, is started for an activation and ends
// once its last object is released.
TEST_F(LocalServer, AModuleServerOffersItsClassesAndEndsWithItsLastObject) {
    registerServer(CLSID_ModuleServer, u"" MODULE_SERVER);
    CComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(CLSID_ModuleServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    DISPPARAMS none{};
    CComVariant process;
    // The member is called by its number with no arguments, and its result, a process id, comes
    // back in the VARIANT.
    ASSERT_EQ(object->Invoke(DISPID_MODULE_PROCESS, IID_NULL, 0, DISPATCH_METHOD, &none, &process, nullptr,
                             nullptr),
              S_OK);
    ASSERT_EQ(process.vt, VT_I4);
    // A different id shows that the object runs outside the test process.
    EXPECT_NE(process.lVal, static_cast<LONG>(getpid()));
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(kill(process.lVal, 0), 0);
    // This was the server's last object, so its name should become free without further action.
    object.Release();
    EXPECT_TRUE(eventually([&] { return !nameHasOwner(tessaly::com::busNameOfClass(CLSID_ModuleServer)); }));
}
