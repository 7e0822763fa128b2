// The server module: locks never end the server; the application object's last strong connection does,
// through the monitor, which has the main thread revoke the class objects and then ends its loop.
#include "server/exe_module.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "application/varno_casperon.h"
#include "com_fixture.h"
#include "registry_values.h"

namespace casperon {
namespace {

OBJECT_ENTRY_AUTO(CLSID_VarnoCasperon, CVarnoCasperon)

std::string TaskFile(pid_t thread, const char* file) {
    return "/proc/self/task/" + std::to_string(thread) + "/" + file;
}

// Whether the thread of this process sleeps on a lock another thread holds.
bool WaitsOnALock(pid_t thread) {
    std::ifstream in(TaskFile(thread, "syscall"));
    long number = -1;
    return in >> number && number == SYS_futex;
}

class Module : public testing::ApartmentTest {
protected:
    void SetUp() override {
        testing::ApartmentTest::SetUp();
        testing::ClearRegistryKeys();
        CoResumeClassObjects(); // an earlier shutdown suspended them for the whole process
    }
    // The module as the server runs it: its monitor, its class objects and its application object.
    static void Serve(CExeModule& module) {
        ASSERT_TRUE(module.StartMonitor());
        ASSERT_EQ(module.RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), S_OK);
        ASSERT_EQ(module.TakeApplication(), S_OK);
    }
    // A client's strong connection to the application object, made and released as the last, which closes.
    static void CloseTheLastConnection(CExeModule& module) {
        CComPtr<IExternalConnection> connection;
        ASSERT_EQ(module.Application()->QueryInterface(IID_IExternalConnection,
                                                       reinterpret_cast<void**>(&connection)),
                  S_OK);
        connection->AddConnection(EXTCONN_STRONG, 0);
        connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE);
    }
    bool ClassObjectOffered() {
        CComPtr<IClassFactory> factory;
        return SUCCEEDED(CoGetClassObject(CLSID_VarnoCasperon, CLSCTX_INPROC_SERVER, nullptr,
                                          IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    }
};

TEST_F(Module, TheLastStrongConnectionEndsTheServerAndNoLockDoes) {
    CExeModule module(std::chrono::milliseconds(0));
    ASSERT_NO_FATAL_FAILURE(Serve(module));
    ASSERT_TRUE(module.Application());
    EXPECT_TRUE(ClassObjectOffered());

    const LONG locked = module.Lock();
    EXPECT_GT(locked, 0);
    EXPECT_EQ(module.Unlock(), 0);
    EXPECT_EQ(module.GetLockCount(), locked - 1);

    // Every client gets the module's one object.
    CComPtr<IVarnoCasperon> created;
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoCasperon, nullptr, CLSCTX_INPROC_SERVER, IID_IVarnoCasperon,
                               reinterpret_cast<void**>(&created)),
              S_OK);
    EXPECT_EQ(created.p, module.Application());
    created.Release();

    CComPtr<IExternalConnection> connection;
    ASSERT_EQ(
        module.Application()->QueryInterface(IID_IExternalConnection, reinterpret_cast<void**>(&connection)),
        S_OK);
    EXPECT_EQ(connection->AddConnection(EXTCONN_STRONG, 0), 1u);
    EXPECT_EQ(connection->AddConnection(EXTCONN_WEAK, 0), 0u);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE), 0u);
    connection.Release();

    module.RunMessageLoop();
    EXPECT_FALSE(ClassObjectOffered());
    EXPECT_TRUE(module.Application());
}

TEST_F(Module, ALastReleaseThatDoesNotCloseLeavesTheServerRunning) {
    CExeModule module(std::chrono::milliseconds(0));
    ASSERT_NO_FATAL_FAILURE(Serve(module));
    CComPtr<IExternalConnection> connection;
    ASSERT_EQ(
        module.Application()->QueryInterface(IID_IExternalConnection, reinterpret_cast<void**>(&connection)),
        S_OK);
    connection->AddConnection(EXTCONN_STRONG, 0);
    EXPECT_EQ(connection->ReleaseConnection(EXTCONN_STRONG, 0, FALSE), 0u);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(ClassObjectOffered());
    // The module ends without a shutdown: its monitor goes with it.
    module.RevokeClassObjects();
}

// The session's end takes over from a shutdown whose last step is already waiting on the main thread: the
// log-off serves the loop and its save needs the class objects, so that step must not revoke them.
TEST_F(Module, TheSessionsEndTakesOverAShutdownUnderWay) {
    CExeModule module(std::chrono::milliseconds(0));
    ASSERT_NO_FATAL_FAILURE(Serve(module));
    // The main thread holds its context, as its loop does, so that what the monitor posts waits for it.
    GMainContext* context = g_main_context_ref_thread_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    while (g_main_context_iteration(context, FALSE)) {
    }
    ASSERT_NO_FATAL_FAILURE(CloseTheLastConnection(module));
    // With no grace the monitor suspends the class objects and posts the revocation at once.
    for (int i = 0; i < 10000 && !g_main_context_pending(context); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_main_context_pending(context));
    EXPECT_FALSE(ClassObjectOffered());

    module.TakeOverShutdown();
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_TRUE(ClassObjectOffered());
    module.RevokeClassObjects();
    g_main_context_release(context);
    g_main_context_unref(context);
}

// A session's end that comes once the monitor has decided to shut down, and before it has suspended the class
// objects, resumes them after that suspension: the monitor keeps the module's lock from its decision on, so
// the end waits for it. The monitor is held at that instant until the end has run or waits for the lock.
TEST_F(Module, ASessionsEndAsTheMonitorDecidesResumesTheClassObjectsAfterItsSuspension) {
    const pid_t mainThread = gettid();
    if (!std::ifstream(TaskFile(mainThread, "syscall")))
        GTEST_SKIP() << "this process cannot read its threads' system calls";
    std::atomic<int> end{0}; // 1 once the end comes, 2 once it has run
    std::atomic<pid_t> monitorThread{0};
    std::promise<void> decided;
    CExeModule module(std::chrono::minutes(1), [&] {
        monitorThread = gettid();
        decided.set_value();
        while (end < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (end < 2 && !WaitsOnALock(mainThread))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_NO_FATAL_FAILURE(Serve(module));
    ASSERT_NO_FATAL_FAILURE(CloseTheLastConnection(module));
    ASSERT_EQ(decided.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    end = 1;
    module.TakeOverShutdown();
    end = 2;
    // The monitor ends once the end has taken over.
    for (int i = 0; i < 10000 && std::filesystem::exists(TaskFile(monitorThread, "")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(std::filesystem::exists(TaskFile(monitorThread, "")));
    EXPECT_TRUE(ClassObjectOffered());
    module.RevokeClassObjects();
}

} // namespace
} // namespace casperon
