#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "RemotingSample_proxy.h"
#include "com/comvariant.h"
#include "com/git.h"
#include "com/guidtext.h"
#include "com/marshal.h"
#include "com/messagefilter.h"
#include "com/remoting/activeobjects.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "ftprecords.h"
#include "objectstream.h"
#include "samplecalls.h"
#include "sampleserver.h"
#include "testsupport/process.h"

using namespace tessaly::com::remoting;
using tessaly::com::view;
using tessaly::testing::Subprocess;

namespace {

constexpr CLSID kOwnClass{0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x20}};
constexpr CLSID kActiveClass{0x5A1D4C1E, 0x93B0, 0x4E0C, {0x8A, 0x65, 0x2D, 0x5E, 0x1F, 0x7C, 0x3B, 0x21}};

// Waits, serving this apartment's queue, until done answers true; false when it never does.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return false;
}

LONG connectionsOf(ISampleServer* server) {
    LONG count = -1;
    server->Connections(&count);
    return count;
}

class BusCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        name = std::string("org.tessaly.Test.") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server = std::make_unique<Subprocess>(std::vector<std::string>{SAMPLE_PROCESS, mode(), name});
        ASSERT_TRUE(eventually([&] {
            return SUCCEEDED(connectToPublished(name, IID_ISampleServer, reinterpret_cast<void**>(&proxy)));
        }));
    }
    void TearDown() override {
        proxy.Release();
        server.reset();
        CoUninitialize();
    }

    virtual const char* mode() const { return "serve"; }

    std::string name;
    std::unique_ptr<Subprocess> server;
    CComPtr<ISampleServer> proxy;
};

class BusyServer : public BusCalls {
protected:
    const char* mode() const override { return "serve-busy"; }
};

// Called back by the busy server: meanwhile another client calls the server, and this sink calls it too.
class BusySink : public sample::Server {
public:
    ISampleServer* server = nullptr;
    std::string name;
    std::unique_ptr<Subprocess> other;
    CComBSTR nested;

    HRESULT Echo(BSTR text, BSTR* back) override {
        other = std::make_unique<Subprocess>(std::vector<std::string>{SAMPLE_PROCESS, "call", name});
        // The other client's top-level call is turned away while the server waits for this call ...
        const bool turned = eventually([&] {
            LONG count = 0;
            return SUCCEEDED(server->TurnedAway(&count)) && count > 0;
        });
        // ... and a call back into it on this call's chain is not.
        const HRESULT hr = server->Echo(CComBSTR(u"nested"), &nested);
        if (!turned || FAILED(hr))
            return E_FAIL;
        return sample::Server::Echo(text, back);
    }
};

// Records that it was called; reached from another thread of this process through the global table.
class Probe : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(Probe)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        called = true;
        return S_OK;
    }
    bool called = false;
};

// Keeps the busy server waiting for this call until the main thread's call was turned away, then calls the
// main thread's probe.
class HoldingSink : public sample::Server {
public:
    std::atomic<bool>* busy = nullptr;
    std::shared_future<void> turnedAway;
    CComPtr<IDispatch> probe;

    HRESULT Echo(BSTR text, BSTR* back) override {
        *busy = true;
        if (turnedAway.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return E_FAIL;
        DISPPARAMS none{};
        const HRESULT hr = probe->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
        return FAILED(hr) ? hr : sample::Server::Echo(text, back);
    }
};

// Asks for a retry after a second, once telling the sink its call was turned away.
class RetryFilter final : public IMessageFilter {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IMessageFilter) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    DWORD HandleInComingCall(DWORD, HTASK, DWORD, INTERFACEINFO*) override { return SERVERCALL_ISHANDLED; }
    DWORD RetryRejectedCall(HTASK, DWORD, DWORD) override {
        if (++retries == 1)
            turnedAway.set_value();
        return 1000;
    }
    DWORD MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

    std::promise<void> turnedAway;
    int retries = 0;
};

} // namespace

TEST_F(BusCalls, CallsRunInTheServerProcess) {
    CComBSTR answer;
    ASSERT_EQ(proxy->Echo(CComBSTR(u"hi"), &answer), S_OK);
    EXPECT_EQ(view(answer), u"server: hi");
}

TEST_F(BusCalls, TheClientReadsTheErrorInfoTheServerSet) {
    EXPECT_EQ(proxy->Raise(CComBSTR(u"the copier is out of paper")), E_FAIL);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR description, source;
    info->GetDescription(&description);
    info->GetSource(&source);
    EXPECT_EQ(view(description), u"the copier is out of paper");
    EXPECT_EQ(view(source), u"sample server");
}

TEST_F(BusCalls, TheServerCallsBackIntoTheClientWhileTheClientWaits) {
    const CComPtr<ISampleServer> sink = sample::newServer(u"client: ");
    CComBSTR answer;
    ASSERT_EQ(proxy->CallBack(sink, CComBSTR(u"event"), &answer), S_OK);
    EXPECT_EQ(view(answer), u"client: event");
}

TEST_F(BusCalls, OneProxyPerObjectAndOwnObjectsComeBackThemselves) {
    CComPtr<ISampleServer> again;
    ASSERT_EQ(connectToPublished(name, IID_ISampleServer, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again.p, proxy.p);

    const CComPtr<ISampleServer> mine = sample::newServer(u"mine: ");
    ASSERT_EQ(proxy->Keep(mine), S_OK);
    CComPtr<ISampleServer> back;
    ASSERT_EQ(proxy->Kept(&back), S_OK);
    EXPECT_EQ(back.p, mine.p);
    // The published object handed back in a reply is the proxy its name gave.
    ASSERT_EQ(proxy->Keep(proxy), S_OK);
    back.Release();
    ASSERT_EQ(proxy->Kept(&back), S_OK);
    EXPECT_EQ(back.p, proxy.p);
    back.Release();
    // The published object handed back in a reply is the proxy its name gave.
    ASSERT_EQ(proxy->Keep(proxy), S_OK);
    back.Release();
    ASSERT_EQ(proxy->Kept(&back), S_OK);
    EXPECT_EQ(back.p, proxy.p);
    EXPECT_EQ(proxy->Keep(nullptr), S_OK);
    back.Release();
    EXPECT_EQ(proxy->Kept(&back), S_OK);
    EXPECT_EQ(back.p, nullptr);
}

// An object of this process coming back to another of its apartments is that apartment's proxy of it; such
// a proxy goes to another process as the object itself, which is told of the reference.
TEST_F(BusCalls, OwnObjectsComeBackToOtherApartmentsAsTheirProxies) {
    const CComPtr<ISampleServer> mine = sample::newServer(u"mine: ");
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ISampleServer, mine, &stream), S_OK);
    ASSERT_EQ(proxy->Keep(mine), S_OK);
    std::atomic<bool> done{false};
    std::thread mta([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<ISampleServer> inproc;
            EXPECT_EQ(
                CoGetInterfaceAndReleaseStream(stream, IID_ISampleServer, reinterpret_cast<void**>(&inproc)),
                S_OK);
            CComPtr<ISampleServer> back;
            EXPECT_EQ(proxy->Kept(&back), S_OK);
            EXPECT_EQ(back.p, inproc.p);
            back.Release();
            EXPECT_EQ(proxy->Keep(nullptr), S_OK);
            for (int i = 0; i < 500 && connectionsOf(inproc) != 0; ++i)
                g_usleep(10000);
            ASSERT_EQ(connectionsOf(inproc), 0);
            EXPECT_EQ(proxy->Keep(inproc), S_OK);
            EXPECT_EQ(connectionsOf(inproc), 1);
            EXPECT_EQ(proxy->Keep(nullptr), S_OK);
        }
        CoUninitialize();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    // This apartment serves the calls to its object meanwhile.
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    mta.join();
}

// The server is told of each strong reference another process holds: the name it owns holds one, this
// client one, and the holder one until it is killed.
TEST_F(BusCalls, AKilledClientsReferencesAreReleased) {
    EXPECT_EQ(connectionsOf(proxy), 2);
    Subprocess holder({SAMPLE_PROCESS, "hold", name});
    EXPECT_TRUE(eventually([&] { return connectionsOf(proxy) == 3; }));
    holder.signal(SIGKILL);
    holder.finish(std::chrono::seconds(10));
    EXPECT_TRUE(eventually([&] { return connectionsOf(proxy) == 2; }));
}

TEST_F(BusCalls, CallsFailDisconnectedOnceTheServerIsGone) {
    server->signal(SIGKILL);
    server->finish(std::chrono::seconds(10));
    CComBSTR answer;
    EXPECT_TRUE(eventually([&] { return proxy->Echo(CComBSTR(u"x"), &answer) == RPC_E_DISCONNECTED; }));
}

TEST_F(BusCalls, ANameNobodyPublishedIsNotFound) {
    CComPtr<ISampleServer> none;
    EXPECT_EQ(
        connectToPublished("org.tessaly.Test.Nobody", IID_ISampleServer, reinterpret_cast<void**>(&none)),
        CO_E_OBJNOTREG);
    EXPECT_EQ(connectToPublished(":1.1", IID_ISampleServer, reinterpret_cast<void**>(&none)), E_INVALIDARG);
    EXPECT_EQ(publishObject(proxy, IID_ISampleServer, "not a name"), E_INVALIDARG);
}

TEST_F(BusyServer, ABusyObjectTurnsAwayAnotherClientWhileANestedCallGetsThrough) {
    CComObject<BusySink>* sink = nullptr;
    ASSERT_EQ(CComObject<BusySink>::CreateInstance(&sink), S_OK);
    const CComPtr<ISampleServer> held(sink);
    sink->server = proxy;
    sink->name = name;
    CComBSTR answer;
    ASSERT_EQ(proxy->CallBack(held, CComBSTR(u"event"), &answer), S_OK);
    EXPECT_EQ(view(answer), u"event");
    EXPECT_EQ(view(sink->nested), u"server: nested");
    ASSERT_NE(sink->other, nullptr);
    // The other client retried until the server was free.
    const auto result = sink->other->finish(std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "server: from another client\n");
}

// A thread waiting to retry a call the busy server turned away serves the calls that come to it meanwhile:
// here the one that frees the server, so that the first retry gets through.
TEST_F(BusyServer, AThreadWaitingToRetryServesIncomingCalls) {
    CComObject<Probe>* probe = nullptr;
    ASSERT_EQ(CComObject<Probe>::CreateInstance(&probe), S_OK);
    const CComPtr<IDispatch> held(probe);
    CComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(held, IID_IDispatch, &cookie), S_OK);
    RetryFilter filter;
    const std::shared_future<void> turnedAway = filter.turnedAway.get_future().share();
    std::atomic<bool> busy{false};
    HRESULT called = E_FAIL;
    std::thread other([&] {
        CoInitialize(nullptr);
        {
            CComPtr<ISampleServer> busyServer;
            CComObject<HoldingSink>* sink = nullptr;
            CComObject<HoldingSink>::CreateInstance(&sink);
            const CComPtr<ISampleServer> keep(sink);
            sink->turnedAway = turnedAway;
            sink->busy = &busy;
            git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&sink->probe));
            CComBSTR answer;
            if (SUCCEEDED(connectToPublished(name, IID_ISampleServer, reinterpret_cast<void**>(&busyServer))))
                called = busyServer->CallBack(sink, CComBSTR(u"held"), &answer);
            sink->probe.Release();
        }
        CoUninitialize();
    });
    if (!eventually([&] { return busy.load(); })) {
        filter.turnedAway.set_value();
        other.join();
        FAIL() << "the server never called the sink";
    }
    ASSERT_EQ(CoRegisterMessageFilter(&filter, nullptr), S_OK);
    CComBSTR answer;
    EXPECT_EQ(proxy->Echo(CComBSTR(u"after"), &answer), S_OK);
    CoRegisterMessageFilter(nullptr, nullptr);
    other.join();
    git->RevokeInterfaceFromGlobal(cookie);
    EXPECT_EQ(view(answer), u"server: after");
    EXPECT_EQ(called, S_OK);
    EXPECT_TRUE(probe->called);
    EXPECT_EQ(filter.retries, 1);
}

TEST_F(BusCalls, ADisconnectedObjectFailsItsProxiesCalls) {
    const CComPtr<ISampleServer> mine = sample::newServer(u"mine: ");
    ASSERT_EQ(proxy->Keep(mine), S_OK);
    ASSERT_EQ(CoDisconnectObject(mine, 0), S_OK);
    CComPtr<ISampleServer> back;
    // The server's proxy of it can no longer reach it, not even to hand it on.
    EXPECT_EQ(proxy->Kept(&back), RPC_E_DISCONNECTED);
    EXPECT_EQ(back.p, nullptr);
    EXPECT_EQ(externalCount(mine), 0u);
}

// An external lock is a strong connection of the object, beside those of other processes.
TEST_F(BusCalls, AnExternalLockIsAStrongConnection) {
    const CComPtr<ISampleServer> mine = sample::newServer(u"");
    ASSERT_EQ(CoLockObjectExternal(mine, TRUE, TRUE), S_OK);
    EXPECT_EQ(connectionsOf(mine), 1);
    ASSERT_EQ(proxy->Keep(mine), S_OK);
    EXPECT_EQ(connectionsOf(mine), 2);
    EXPECT_EQ(externalCount(mine), 1u);
    ASSERT_EQ(proxy->Keep(nullptr), S_OK);
    EXPECT_TRUE(eventually([&] { return connectionsOf(mine) == 1; }));
    ASSERT_EQ(CoLockObjectExternal(mine, FALSE, TRUE), S_OK);
    EXPECT_EQ(connectionsOf(mine), 0);
    // An unlock without a lock changes nothing.
    ASSERT_EQ(CoLockObjectExternal(mine, FALSE, TRUE), S_OK);
    EXPECT_EQ(connectionsOf(mine), 0);
    EXPECT_EQ(CoLockObjectExternal(nullptr, TRUE, TRUE), E_INVALIDARG);
}

TEST(ActiveObjects, AnObjectRegisteredAsActiveIsFoundByItsClass) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        IUnknown* none = nullptr;
        EXPECT_EQ(GetActiveObject(sample::CLSID_SampleLocal, nullptr, &none), MK_E_UNAVAILABLE);
        Subprocess active({SAMPLE_PROCESS, "active", tessaly::com::formatGuid(sample::CLSID_SampleLocal)});
        CComPtr<IUnknown> found;
        ASSERT_TRUE(
            eventually([&] { return GetActiveObject(sample::CLSID_SampleLocal, nullptr, &found) == S_OK; }));
        CComPtr<ISampleServer> server;
        ASSERT_EQ(found->QueryInterface(IID_ISampleServer, reinterpret_cast<void**>(&server)), S_OK);
        CComBSTR answer;
        ASSERT_EQ(server->Echo(CComBSTR(u"who"), &answer), S_OK);
        EXPECT_EQ(view(answer), u"active: who");

        // In its own process too; a revoked registration is gone.
        const CComPtr<ISampleServer> mine = sample::newServer(u"");
        DWORD cookie = 0;
        ASSERT_EQ(RegisterActiveObject(mine, kOwnClass, ACTIVEOBJECT_WEAK, &cookie), S_OK);
        CComPtr<IUnknown> self;
        ASSERT_EQ(GetActiveObject(kOwnClass, nullptr, &self), S_OK);
        CComPtr<IUnknown> identity;
        mine->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        EXPECT_EQ(self.p, identity.p);
        EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
        EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
        self.Release();
        EXPECT_EQ(GetActiveObject(kOwnClass, nullptr, &self), MK_E_UNAVAILABLE);
        EXPECT_EQ(RegisterActiveObject(nullptr, kOwnClass, ACTIVEOBJECT_STRONG, &cookie), E_INVALIDARG);
    }
    CoUninitialize();
}

// A strong registration is a connection of the active object; a weak one is none, so the server of a weakly
// registered object ends once its last client has let go.
TEST(ActiveObjects, AWeakRegistrationIsNoConnection) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    for (const char* mode : {"active-weak", "active"}) {
        SCOPED_TRACE(mode);
        const bool weak = std::string_view(mode) == "active-weak";
        Subprocess active({SAMPLE_PROCESS, mode, tessaly::com::formatGuid(kActiveClass)});
        CComPtr<IUnknown> found;
        ASSERT_TRUE(eventually([&] { return GetActiveObject(kActiveClass, nullptr, &found) == S_OK; }));
        CComPtr<ISampleServer> server;
        ASSERT_EQ(found->QueryInterface(IID_ISampleServer, reinterpret_cast<void**>(&server)), S_OK);
        EXPECT_EQ(connectionsOf(server), weak ? 1 : 2);
        found.Release();
        server.Release();
        if (weak) {
            const auto result = active.finish(std::chrono::seconds(30));
            EXPECT_EQ(result.exitCode, 0) << result.err;
            IUnknown* none = nullptr;
            EXPECT_EQ(GetActiveObject(kActiveClass, nullptr, &none), MK_E_UNAVAILABLE);
        }
    }
    CoUninitialize();
}

// An interface pointer crosses to another process in a stream, both ways; a reference nobody takes is
// released, and what is no reference is refused.
TEST(StreamMarshal, AReferenceInAStreamReachesTheObjectFromAnotherProcess) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        const std::string folder = g_get_tmp_dir();
        const CComPtr<ISampleServer> mine = sample::newServer(u"mine: ");
        sample::ObjectFile out(folder + "/mine.ref", true);
        ASSERT_EQ(CoMarshalInterface(out.stream(), IID_ISampleServer, mine, MSHCTX_LOCAL, nullptr,
                                     MSHLFLAGS_NORMAL),
                  S_OK);
        ASSERT_EQ(out.save(), S_OK);
        // The reference holds the object until the other process takes it over; that one lets go as it ends.
        EXPECT_EQ(connectionsOf(mine), 1);
        Subprocess reader({SAMPLE_PROCESS, "unmarshal", folder + "/mine.ref"});
        EXPECT_TRUE(eventually([&] { return connectionsOf(mine) == 0; }));
        const auto read = reader.finish(std::chrono::seconds(30));
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_EQ(read.out, "mine: through a stream\n");

        Subprocess writer({SAMPLE_PROCESS, "marshal", folder + "/theirs.ref"});
        CComPtr<ISampleServer> theirs;
        ASSERT_TRUE(eventually([&] {
            const sample::ObjectFile in(folder + "/theirs.ref", false);
            return in.stream() && SUCCEEDED(CoUnmarshalInterface(in.stream(), IID_ISampleServer,
                                                                 reinterpret_cast<void**>(&theirs)));
        }));
        CComBSTR answer;
        ASSERT_EQ(theirs->Echo(CComBSTR(u"back"), &answer), S_OK);
        EXPECT_EQ(view(answer), u"marshaled: back");
        EXPECT_EQ(connectionsOf(theirs), 1);

        // Taken again, it is the same proxy, and the count it carried is not given back twice.
        const sample::ObjectFile again(folder + "/theirs.ref", false);
        CComPtr<ISampleServer> twice;
        ASSERT_EQ(CoUnmarshalInterface(again.stream(), IID_ISampleServer, reinterpret_cast<void**>(&twice)),
                  S_OK);
        EXPECT_EQ(twice.p, theirs.p);
        EXPECT_EQ(connectionsOf(theirs), 1);
    }
    {
        const std::string path = std::string(g_get_tmp_dir()) + "/dropped.ref";
        const CComPtr<ISampleServer> mine = sample::newServer(u"");
        sample::ObjectFile out(path, true);
        ASSERT_EQ(CoMarshalInterface(out.stream(), IID_ISampleServer, mine, MSHCTX_LOCAL, nullptr,
                                     MSHLFLAGS_NORMAL),
                  S_OK);
        ASSERT_EQ(out.save(), S_OK);
        EXPECT_EQ(connectionsOf(mine), 1);
        const sample::ObjectFile in(path, false);
        ASSERT_EQ(CoReleaseMarshalData(in.stream()), S_OK);
        EXPECT_EQ(connectionsOf(mine), 0);

        // Bytes that are no reference, a context or kind this layer does not hand out, missing arguments.
        sample::ObjectFile bad(path + ".bad", true);
        ASSERT_NE(bad.stream(), nullptr);
        ASSERT_EQ(bad.stream()->Write("TOR1\x08\0\0\0garbage!", 16, nullptr), S_OK);
        ASSERT_EQ(bad.save(), S_OK);
        const sample::ObjectFile garbage(path + ".bad", false);
        void* none = nullptr;
        EXPECT_EQ(CoUnmarshalInterface(garbage.stream(), IID_ISampleServer, &none), RPC_E_INVALID_OBJREF);
        EXPECT_EQ(none, nullptr);
        sample::ObjectFile other(path + ".empty", true);
        ASSERT_NE(other.stream(), nullptr);
        EXPECT_EQ(CoUnmarshalInterface(other.stream(), IID_ISampleServer, &none), RPC_E_INVALID_OBJREF);
        EXPECT_EQ(CoReleaseMarshalData(other.stream()), RPC_E_INVALID_OBJREF);
        EXPECT_EQ(CoMarshalInterface(other.stream(), IID_ISampleServer, mine, MSHCTX_DIFFERENTMACHINE,
                                     nullptr, MSHLFLAGS_NORMAL),
                  E_INVALIDARG);
        EXPECT_EQ(CoMarshalInterface(other.stream(), IID_ISampleServer, mine, MSHCTX_LOCAL, nullptr,
                                     MSHLFLAGS_TABLESTRONG),
                  E_INVALIDARG);
        EXPECT_EQ(CoMarshalInterface(other.stream(), IID_ISampleServer, nullptr, MSHCTX_LOCAL, nullptr,
                                     MSHLFLAGS_NORMAL),
                  E_INVALIDARG);
        EXPECT_EQ(CoUnmarshalInterface(nullptr, IID_ISampleServer, &none), E_INVALIDARG);
        EXPECT_EQ(connectionsOf(mine), 0);
    }
    CoUninitialize();
}

// Values whose null and empty forms differ keep them across processes, and records keep their nesting.
TEST_F(BusCalls, NullAndEmptyValuesAndNestedRecordsCrossProcesses) {
    CComPtr<ISampleCalls> calls;
    ASSERT_EQ(connectToPublished(name + ".Calls", IID_ISampleCalls, reinterpret_cast<void**>(&calls)), S_OK);
    BSTR back = nullptr;
    ASSERT_EQ(calls->Echo(nullptr, &back), S_OK);
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(calls->Echo(CComBSTR(u""), &back), S_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SysStringLen(back), 0u);
    SysFreeString(back);

    SAFEARRAY* array = nullptr;
    ASSERT_EQ(calls->Arrays(nullptr, &array), S_OK);
    EXPECT_EQ(array, nullptr);
    SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 1, 0);
    ASSERT_EQ(calls->Arrays(empty, &array), S_OK);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->rgsabound[0].cElements, 0u);
    EXPECT_EQ(array->rgsabound[0].lLbound, 1);
    SafeArrayDestroy(array);
    SafeArrayDestroy(empty);

    CComPtr<ISampleCalls> none;
    ASSERT_EQ(calls->Pass(nullptr, &none), S_OK);
    EXPECT_EQ(none.p, nullptr);

    LONG count = 0;
    SampleGroup* groups = nullptr;
    ASSERT_EQ(calls->GetGroups(&count, &groups), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(view(groups[0].items[0].name), u"a");
    EXPECT_EQ(groups[0].items[0].value.lVal, 41);
    EXPECT_STREQ(groups[0].label, "L");
    EXPECT_EQ(groups[1].items, nullptr);
    std::size_t n = 2;
    freeArray(groups, n);
}

// Large SAFEARRAYs cross to the server and back whole: scalars as one block, texts many enough to be checked
// once and read as trusted on each side.
TEST_F(BusCalls, LargeSafeArraysCrossProcessesWhole) {
    CComPtr<ISampleCalls> calls;
    ASSERT_EQ(connectToPublished(name + ".Calls", IID_ISampleCalls, reinterpret_cast<void**>(&calls)), S_OK);
    constexpr ULONG kCount = 30000;
    for (const VARTYPE vt : {VT_I4, VT_R4, VT_DECIMAL, VT_BSTR}) {
        SCOPED_TRACE(vt);
        CComVariant value;
        value.vt = VT_ARRAY | vt;
        value.parray = SafeArrayCreateVector(vt, -2, kCount);
        for (ULONG i = 0; i < kCount; ++i) {
            void* element = static_cast<BYTE*>(value.parray->pvData) + i * value.parray->cbElements;
            if (vt == VT_I4)
                *static_cast<LONG*>(element) = static_cast<LONG>(i * 3 - 7);
            else if (vt == VT_R4)
                *static_cast<float*>(element) = static_cast<float>(i) / 4;
            else if (vt == VT_DECIMAL)
                *static_cast<DECIMAL*>(element) = DECIMAL{0, static_cast<BYTE>(i % 29), 0, i, i * 5ull};
            else
                *static_cast<BSTR*>(element) =
                    SysAllocString(std::u16string(u"t").append(i % 7, u'\xD800').c_str());
        }
        CComVariant back;
        ASSERT_EQ(calls->Reflect(value, &back), S_OK);
        ASSERT_EQ(back.vt, VT_ARRAY | vt);
        EXPECT_EQ(back.parray->rgsabound[0].lLbound, -2);
        ASSERT_EQ(back.parray->rgsabound[0].cElements, kCount);
        if (vt == VT_BSTR) {
            for (ULONG i = 0; i < kCount; ++i)
                ASSERT_EQ(view(static_cast<BSTR*>(back.parray->pvData)[i]),
                          view(static_cast<BSTR*>(value.parray->pvData)[i]))
                    << i;
        } else {
            EXPECT_EQ(
                std::memcmp(back.parray->pvData, value.parray->pvData, kCount * value.parray->cbElements), 0);
        }
    }
}

// Interface pointers inside VARIANTs cross both ways: this process's object comes back as itself, the
// server's as a proxy.
TEST_F(BusCalls, InterfacePointersInsideVariantsCrossBothWays) {
    CComPtr<ISampleCalls> calls;
    ASSERT_EQ(connectToPublished(name + ".Calls", IID_ISampleCalls, reinterpret_cast<void**>(&calls)), S_OK);
    const CComPtr<ISampleServer> mine = sample::newServer(u"mine: ");
    CComPtr<IUnknown> identity;
    mine->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    CComVariant given;
    given.vt = VT_UNKNOWN;
    given.punkVal = identity;
    identity.p->AddRef();
    CComVariant back;
    ASSERT_EQ(calls->Reflect(given, &back), S_OK);
    ASSERT_EQ(back.vt, VT_UNKNOWN);
    EXPECT_EQ(back.punkVal, identity.p);

    CComVariant theirs;
    ASSERT_EQ(calls->Reflect(CComVariant(), &theirs), S_OK);
    ASSERT_EQ(theirs.vt, VT_DISPATCH);
    CComPtr<ISampleCalls> same;
    ASSERT_EQ(theirs.pdispVal->QueryInterface(IID_ISampleCalls, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same.p, calls.p);
    CComVariant none;
    none.vt = VT_DISPATCH;
    none.pdispVal = nullptr;
    CComVariant nothing;
    ASSERT_EQ(calls->Reflect(none, &nothing), S_OK);
    EXPECT_EQ(nothing.vt, VT_DISPATCH);
    EXPECT_EQ(nothing.pdispVal, nullptr);
}

// The records of the FTP receive service over the bus: properties in an array the service allocates,
// properties filled in the caller's array, users with their nested directories, filters with their items.
TEST_F(BusCalls, TheFtpServiceRecordsCrossProcesses) {
    CComPtr<IVarnoQuarrine> ftp;
    ASSERT_EQ(connectToPublished(name + ".Ftp", IID_IVarnoQuarrine, reinterpret_cast<void**>(&ftp)), S_OK);
    ASSERT_NO_FATAL_FAILURE(sample::expectPropertiesCross(ftp));
    ASSERT_NO_FATAL_FAILURE(sample::expectUsersCross(ftp));
    ASSERT_NO_FATAL_FAILURE(sample::expectFiltersCross(ftp));
    ASSERT_NO_FATAL_FAILURE(sample::expectBrokenFiltersRefused(ftp));
}

// An object made by a thread of the multi-threaded apartment serves its calls on the worker context, which
// belongs to that apartment, even while the thread that made it waits for the server.
TEST_F(BusCalls, AnObjectOfTheMultiThreadedApartmentServesOnTheWorkerContext) {
    class Recorder : public sample::Server {
    public:
        HRESULT Echo(BSTR text, BSTR* back) override {
            thread = static_cast<LONG>(syscall(SYS_gettid));
            kind = tessaly::com::apartmentKindOfThread();
            return sample::Server::Echo(text, back);
        }
        LONG thread = 0;
        tessaly::com::ApartmentKind kind = tessaly::com::ApartmentKind::None;
    };
    LONG caller = 0;
    HRESULT hr = E_FAIL;
    CComBSTR answer;
    tessaly::com::ApartmentKind served = tessaly::com::ApartmentKind::None;
    LONG servedOn = 0;
    std::thread mta([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            caller = static_cast<LONG>(syscall(SYS_gettid));
            CComObject<Recorder>* sink = nullptr;
            CComObject<Recorder>::CreateInstance(&sink);
            const CComPtr<ISampleServer> held(sink);
            sink->setPrefix(u"worker: ");
            CComPtr<ISampleServer> reached;
            if (SUCCEEDED(connectToPublished(name, IID_ISampleServer, reinterpret_cast<void**>(&reached))))
                hr = reached->CallBack(sink, CComBSTR(u"x"), &answer);
            served = sink->kind;
            servedOn = sink->thread;
        }
        CoUninitialize();
    });
    mta.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(view(answer), u"worker: x");
    EXPECT_EQ(served, tessaly::com::ApartmentKind::MultiThreaded);
    EXPECT_NE(servedOn, caller);
    EXPECT_NE(servedOn, 0);
}

// A proxy of another process's object registered in the global table by this thread is used by a worker
// thread as it is.
TEST_F(BusCalls, AProxyFromTheGlobalTableIsCalledFromAWorkerThread) {
    CComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(proxy, IID_ISampleServer, &cookie), S_OK);
    HRESULT got = E_FAIL, called = E_FAIL;
    CComBSTR answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<ISampleServer> taken;
            got = git->GetInterfaceFromGlobal(cookie, IID_ISampleServer, reinterpret_cast<void**>(&taken));
            if (taken)
                called = taken->Echo(CComBSTR(u"from a worker"), &answer);
        }
        CoUninitialize();
        done = true;
    });
    // This thread serves its apartment meanwhile: the table asks it about the proxy it registered.
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(got, S_OK);
    EXPECT_EQ(called, S_OK);
    EXPECT_EQ(view(answer), u"server: from a worker");
}

// Arguments by reference of a call through IDispatch go to the other process as their values and come back
// changed into the caller's references.
TEST_F(BusCalls, DispatchArgumentsByReferenceComeBackChanged) {
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(connectToPublished(name + ".Calls", IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    LONG number = 21;
    BSTR text = SysAllocString(u"kept");
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I4;
    inner.lVal = 5;
    VARIANT args[3];
    args[0].vt = VT_I4 | VT_BYREF;
    args[0].plVal = &number;
    args[1].vt = VT_BSTR | VT_BYREF;
    args[1].pbstrVal = &text;
    args[2].vt = VT_VARIANT | VT_BYREF;
    args[2].pvarVal = &inner;
    DISPPARAMS params{args, nullptr, 3, 0};
    ASSERT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(view(text), u"kept!");
    ASSERT_EQ(inner.vt, VT_BSTR);
    EXPECT_EQ(view(inner.bstrVal), u"replaced");
    SysFreeString(text);
    VariantClear(&inner);

    // A reference to nothing, or one the callee does not take, changes nothing.
    args[0].plVal = nullptr;
    EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    VARIANT plain;
    plain.vt = VT_I4;
    plain.lVal = 1;
    DISPPARAMS byValue{&plain, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &byValue, nullptr, nullptr, nullptr),
              DISP_E_BADVARTYPE);
    EXPECT_EQ(plain.lVal, 1);
}
