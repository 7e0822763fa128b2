/*
 * Exercises COM activation from end to end: a server library is registered by a separate tool
 * process, then looked up, created, called and unloaded in this one. Tests that need the library
 * register it first, because they share one class database. Thread ids reported by the objects
 * show in which apartment a call ran. The last test does the same for an executable that registers
 * itself and gets a D-Bus service file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "com/category.h"
#include "com/classfactory.h"
#include "com/comptr.h"
#include "com/dispatch.h"
#include "com/errorinfo.h"
#include "com/guidtext.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "registry/registry.h"
#include "testserver/testserver.h"
#include "testsupport/process.h"

using tessaly::testing::runProcess;

namespace {

// Runs the registration tool with the given arguments in a child process, so registering does not
// load the library into the test itself. Returns the tool's exit code.
int regsvr(std::vector<std::string> args) {
    args.insert(args.begin(), REGSVR);
    const auto result = runProcess(args);
    return result.exitCode;
}

// Searches the list of files mapped into this process, which shows whether a library is really
// loaded, whatever COM reports.
bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(path) != std::string::npos;
}

// Gives the kernel's thread id, a plain number that can be compared with the one an object returns
// in a LONG.
long threadId() {
    return syscall(SYS_gettid);
}

// The calling thread in an apartment for the scope.
struct Apartment {
    // CoUninitialize must pair with a successful start. Declare interface pointers after the
    // apartment, so that they are destroyed, and released, before it ends.
    explicit Apartment(DWORD model) { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, model))); }
    ~Apartment() { CoUninitialize(); }
};

// Reads a property by its id and returns it as a LONG, so it suits only properties of that type.
LONG invoke(IDispatch* dispatch, DISPID id) {
    DISPPARAMS none;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                               nullptr, nullptr),
              S_OK);
    return result.lVal;
}

// A class registered by hand with the given InprocServer32 path.
CLSID registerFake(const std::u16string& path) {
    CLSID clsid;
    CoCreateGuid(&clsid);
    const std::u16string key = u"CLSID\\" + tessaly::com::formatGuid16(clsid) + u"\\InprocServer32";
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, key.c_str(), &h), ERROR_SUCCESS);
    // A null name writes the key's default value. The size is in bytes and includes the
    // terminator, hence (size + 1) * 2.
    RegSetValueEx(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(h);
    return clsid;
}

} // namespace

TEST(InprocServer, RegisteredFoundCreatedUsedAndUnloaded) {
    ASSERT_EQ(regsvr({"/s", TEST_SERVER}), 0);
    Apartment sta(COINIT_APARTMENTTHREADED);

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Tessaly.TestWidget", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget);
    // The lookup ignores case, and the name with a version leads to the same class as the one
    // without.
    ASSERT_EQ(CLSIDFromProgID(u"tessaly.testwidget.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestWidget, &progId), S_OK);
    EXPECT_EQ(std::u16string_view(progId), u"Tessaly.TestWidget.1");
    CoTaskMemFree(progId);

    CComPtr<ICatInformation> categories;
    ASSERT_EQ(categories.CoCreateInstance(CLSID_StdComponentCategoriesMgr), S_OK);
    CComPtr<IEnumGUID> classes;
    ASSERT_EQ(categories->EnumClassesOfCategories(1, &CATID_TestCounters, ULONG(-1), nullptr, &classes),
              S_OK);
    // There is room for eight ids, then the vector is cut to the number fetched, so an unexpected
    // second class would show up in the comparison.
    std::vector<CLSID> found(8);
    ULONG fetched = 0;
    classes->Next(8, found.data(), &fetched);
    found.resize(fetched);
    EXPECT_EQ(found, std::vector<CLSID>{CLSID_TestWidget});
    EXPECT_EQ(categories->IsClassOfCategories(CLSID_TestWidget, 1, &CATID_TestCounters, ULONG(-1), nullptr),
              S_OK);
    // The gadget is registered but not in this category, so the answer is S_FALSE and not an
    // error.
    EXPECT_EQ(categories->IsClassOfCategories(CLSID_TestGadget, 1, &CATID_TestCounters, ULONG(-1), nullptr),
              S_FALSE);

    HKEY settings = nullptr;
    const std::u16string settingsKey =
        u"CLSID\\" + tessaly::com::formatGuid16(CLSID_TestWidget) + u"\\Settings";
    ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, settingsKey.c_str(), &settings), ERROR_SUCCESS);
    // The size goes in as the room available, 4 bytes for a DWORD.
    DWORD priority = 0, size = 4;
    EXPECT_EQ(
        RegQueryValueEx(settings, u"Priority", nullptr, nullptr, reinterpret_cast<BYTE*>(&priority), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(priority, 7u);
    RegCloseKey(settings);

    {
        // The inner scope releases the counter before the second CoFreeUnusedLibraries, which can
        // unload the library only once no object holds it.
        CComPtr<ICounter> counter;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                                   reinterpret_cast<void**>(&counter)),
                  S_OK);
        LONG value = 0;
        EXPECT_EQ(counter->Value(&value), S_OK);
        EXPECT_EQ(value, 42);
        EXPECT_TRUE(mapped(TEST_SERVER));
        CoFreeUnusedLibraries(); // the widget still holds the library
        EXPECT_TRUE(mapped(TEST_SERVER));
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(mapped(TEST_SERVER));

    ASSERT_EQ(regsvr({"/u", "/s", TEST_SERVER}), 0);
    EXPECT_EQ(CLSIDFromProgID(u"Tessaly.TestWidget", &clsid), CO_E_CLASSSTRING);
    CComPtr<ICounter> gone;
    // Removing the registration also stops creation by CLSID, not just the lookup by name.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ICounter,
                               reinterpret_cast<void**>(&gone)),
              REGDB_E_CLASSNOTREG);
}

TEST(InprocServer, BadInputGetsTheRightResult) {
    // The server must be registered so that the later cases fail for their own reason and not with
    // REGDB_E_CLASSNOTREG.
    ASSERT_EQ(regsvr({"/s", TEST_SERVER}), 0);
    Apartment sta(COINIT_APARTMENTTHREADED);
    CLSID clsid{};
    struct ProgIdCase {
        const char16_t* progId;
        HRESULT hr;
    };
    for (const auto& c : {ProgIdCase{u"No.Such.Class", CO_E_CLASSSTRING}, ProgIdCase{u"", CO_E_CLASSSTRING},
                          ProgIdCase{u"CLSID\\..", CO_E_CLASSSTRING}, ProgIdCase{nullptr, E_INVALIDARG}})
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr);
    EXPECT_EQ(CLSIDFromString(u"{not-a-guid}", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    CoCreateGuid(&clsid);
    EXPECT_EQ(ProgIDFromCLSID(clsid, &progId), REGDB_E_CLASSNOTREG);

    struct CreateCase {
        CLSID clsid;
        HRESULT hr;
    };
    CLSID unregistered;
    CoCreateGuid(&unregistered);
    const CreateCase cases[] = {
        {unregistered, REGDB_E_CLASSNOTREG},
        {registerFake(tessaly::com::toUtf16(NO_ENTRY_LIBRARY)), CO_E_ERRORINDLL},
        {registerFake(u"/nonexistent/libmissing.so"), CO_E_DLLNOTFOUND},
        {registerFake(u"libcom_testserver.so"), CO_E_DLLNOTFOUND}, // never looked up on a search path
    };
    for (const auto& c : cases) {
        // The pointer starts out non-null, so finding null afterwards proves that the failed call
        // cleared it.
        void* p = &clsid;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.hr);
        EXPECT_EQ(p, nullptr);
    }

    // Any live object will do as the outer one; it is there only to ask for aggregation.
    CComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer)),
              S_OK);
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IID_ICounter, &p),
              CLASS_E_NOAGGREGATION);
    // Aggregation is refused even for IUnknown, the one interface an outer object may ask for at
    // creation.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITicks, &p),
              E_NOINTERFACE);

    // Apartments are entered per thread, so this new thread has none although the test's own
    // thread does.
    std::thread outside([] {
        void* q = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &q),
                  CO_E_NOTINITIALIZED);
    });
    outside.join();

    // The exit codes tell the failures apart: 4 for the library that creation answered with
    // CO_E_ERRORINDLL, 3 for a file that does not exist and 1 for no arguments.
    EXPECT_EQ(regsvr({"/s", NO_ENTRY_LIBRARY}), 4);
    EXPECT_EQ(regsvr({"/s", "/nonexistent/libmissing.so"}), 3);
    EXPECT_EQ(regsvr({}), 1);
}

TEST(InprocServer, ThreadingModelsAtActivation) {
    ASSERT_EQ(regsvr({"/s", TEST_SERVER}), 0);
    {
        // In a single-threaded apartment the widget is created here and runs here.
        Apartment sta(COINIT_APARTMENTTHREADED);
        CComPtr<IDispatch> widget;
        ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&widget)),
                  S_OK);
        // Equal thread ids mean the call ran directly on the caller's thread.
        EXPECT_EQ(invoke(widget, DISPID_WIDGET_THREAD), threadId());
    }
    // A separate thread is needed because the other apartment type has to be entered on a thread
    // of its own. A failed ASSERT leaves only the lambda, so the join still happens.
    std::thread mta([] {
        Apartment apartment(COINIT_MULTITHREADED);
        // An "Apartment" widget asked for outside any single-threaded apartment lives on the host apartment.
        CComPtr<IDispatch> widget;
        ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&widget)),
                  S_OK);
        EXPECT_EQ(invoke(widget, DISPID_WIDGET_VALUE), 42);
        const LONG hostThread = invoke(widget, DISPID_WIDGET_THREAD);
        EXPECT_NE(hostThread, threadId());
        // A second call lands on the same thread, so the widget stays bound to one thread and is
        // not served by whichever is free.
        EXPECT_EQ(invoke(widget, DISPID_WIDGET_THREAD), hostThread);
        // IDispatch reaches the widget across apartments but ICounter does not, so the query fails
        // and leaves the pointer null.
        CComQIPtr<ICounter> noProxy(widget);
        EXPECT_FALSE(noProxy);
        // Asked for by an interface without a proxy, it stays there, and the error names the interface.
        CComPtr<ICounter> counter;
        EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                                   reinterpret_cast<void**>(&counter)),
                  E_NOINTERFACE);
        CComPtr<IErrorInfo> error;
        // Error information is kept per thread, so it is fetched here, on the thread whose call
        // failed.
        ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
        GUID named{};
        error->GetGUID(&named);
        EXPECT_EQ(named, IID_ICounter);
        // A "Both" gadget is used directly.
        CComPtr<ICounter> gadget;
        ASSERT_EQ(CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                                   reinterpret_cast<void**>(&gadget)),
                  S_OK);
        LONG where = 0;
        gadget->Value(&where);
        // The gadget's value is the id of the thread it runs on; the caller's own id shows that no
        // other apartment took part.
        EXPECT_EQ(where, threadId());
    });
    // The thread has let go of its objects and left its apartment before the server is
    // unregistered.
    mta.join();
    ASSERT_EQ(regsvr({"/u", "/s", TEST_SERVER}), 0);
}

TEST(LocalServer, RegServerAndUnregServerOfAnExecutable) {
    // The executable writes its own registration and exits, so the lookups below need no running
    // server.
    ASSERT_EQ(runProcess({EXE_SERVER, "/RegServer"}).exitCode, 0);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Tessaly.TestService", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestService);
    HKEY key = nullptr;
    const std::u16string path =
        u"CLSID\\" + tessaly::com::formatGuid16(CLSID_TestService) + u"\\LocalServer32";
    ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_SUCCESS);
    std::u16string server(4096, u'\0');
    // The registry counts in bytes, so 4096 units are passed as 8192.
    DWORD size = static_cast<DWORD>(server.size() * 2);
    ASSERT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(server.data()), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The size returned is in bytes with the terminator: a path of 10 characters gives 22, and 22
    // / 2 - 1 = 10.
    server.resize(size / 2 - 1);
    // The registered path is expected with symbolic links resolved. realpath allocates the result,
    // which is freed below once both comparisons are done.
    char* real = realpath(EXE_SERVER, nullptr);
    EXPECT_EQ(server, tessaly::com::toUtf16(real));
    // The session bus starts the server for the class's bus name.
    const std::string serviceFile = std::string(getenv("XDG_DATA_HOME")) + "/dbus-1/services/" +
                                    tessaly::com::busNameOfClass(CLSID_TestService) + ".service";
    // XDG_DATA_HOME must be set in the test's environment, because the service file is looked for
    // beneath it.
    std::ifstream service(serviceFile);
    std::stringstream text;
    text << service.rdbuf();
    // The path stands in single quotes, which keeps one with spaces a single argument, and
    // /Embedding is passed to the server when it is started this way.
    EXPECT_EQ(text.str(),
              "[D-BUS Service]\nName=org.tessaly.Class.c5a3f0c112b6d4e8a9c417d0e6218a422\nExec='" +
                  std::string(real) + "' /Embedding\n");
    std::free(real);

    // The switch also works with a dash and in lower case. It has to undo all of the registration:
    // the service file, the ProgID and the LocalServer32 key.
    ASSERT_EQ(runProcess({EXE_SERVER, "-unregserver"}).exitCode, 0);
    EXPECT_FALSE(std::ifstream(serviceFile).good());
    EXPECT_EQ(CLSIDFromProgID(u"Tessaly.TestService", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_FILE_NOT_FOUND);
}
