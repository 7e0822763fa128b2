// "rpc_bench": times the calls against a child "rpc_bench serve NAME", which publishes a sample server and
// a raw GDBus object answering the same calls; and the same calls to a sample server of a single-threaded
// apartment of this process, beside raw g_main_context_invoke round trips between the same two threads.
// Loaded with librpc_alloc_count.so (LD_PRELOAD), each row also counts the heap allocations per call:
// "allocs" of this process and, for calls to the child, "peer_allocs" of the child.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "RemotingSample.h"
#include "apartments.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "samplecalls.h"
#include "sampleserver.h"

using namespace tessaly::com::remoting;
using tessaly::com::testing::globalTable;

namespace {

constexpr char kRawPath[] = "/org/tessaly/Bench/Raw";
constexpr char kRawInterface[] = "org.tessaly.Bench.Raw";
constexpr char kRawXml[] =
    "<node><interface name='org.tessaly.Bench.Raw'>"
    "<method name='Ping'/>"
    "<method name='Echo'><arg type='ay' direction='in'/><arg type='ay' direction='out'/></method>"
    "<method name='Reflect'><arg type='v' direction='in'/><arg type='v' direction='out'/></method>"
    "<method name='Allocations'><arg type='t' direction='out'/></method>"
    "</interface></node>";

using AllocationCount = unsigned long long (*)();

// The count of the allocation-counting library when it is loaded, else null.
AllocationCount allocationCount() {
    static const auto count = reinterpret_cast<AllocationCount>(dlsym(RTLD_DEFAULT, "tessaly_allocations"));
    return count;
}

void onRaw(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "Ping")
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else if (std::string(method) == "Allocations")
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(t)", allocationCount() ? allocationCount()() : 0ULL));
    else if (std::string(method) == "Echo")
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ay)", g_variant_get_child_value(parameters, 0)));
    else
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@v)", g_variant_get_child_value(parameters, 0)));
}

// The published name of the object whose calls take every shape, beside the sample server's.
std::string callsName(const std::string& name) {
    return name + ".Calls";
}

int serve(const char* name) {
    CoInitialize(nullptr);
    const CComPtr<ISampleServer> object = sample::newServer(u"");
    CComObject<sample::Sample>* calls = nullptr;
    CComObject<sample::Sample>::CreateInstance(&calls);
    const CComPtr<ISampleCalls> callsObject(calls);
    if (FAILED(publishObject(object, IID_ISampleServer, name)) ||
        FAILED(publishObject(callsObject, IID_ISampleCalls, callsName(name))))
        return 1;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kRawXml, nullptr);
    const GDBusInterfaceVTable vtable{onRaw, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, kRawPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

std::string serverName() {
    return "org.tessaly.Bench.Rpc" + std::to_string(getpid());
}

struct Peer {
    GPid pid = 0;
    CComPtr<ISampleServer> proxy;
    CComPtr<ISampleCalls> calls;
    GDBusConnection* bus = nullptr;
    std::string owner;
};

Peer& peer() {
    static Peer p;
    return p;
}

// Gives a row its allocations per call, counted from its construction to its end, when the counting
// library is loaded; with a child, the child's as well.
class AllocationsPerCall {
public:
    enum Side { here, andPeer };
    AllocationsPerCall(benchmark::State& state, Side side) : state_(state), side_(side) {
        if (!allocationCount())
            return;
        if (side_ == andPeer)
            peerStart_ = peerAllocations();
        start_ = allocationCount()();
    }
    ~AllocationsPerCall() {
        if (!allocationCount() || state_.iterations() == 0)
            return;
        const auto calls = static_cast<double>(state_.iterations());
        state_.counters["allocs"] = static_cast<double>(allocationCount()() - start_) / calls;
        if (side_ == andPeer)
            state_.counters["peer_allocs"] = static_cast<double>(peerAllocations() - peerStart_) / calls;
    }
    AllocationsPerCall(const AllocationsPerCall&) = delete;
    AllocationsPerCall& operator=(const AllocationsPerCall&) = delete;

private:
    static unsigned long long peerAllocations() {
        GVariant* reply = g_dbus_connection_call_sync(
            peer().bus, peer().owner.c_str(), kRawPath, kRawInterface, "Allocations", nullptr,
            G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint64 count = 0;
        g_variant_get(reply, "(t)", &count);
        g_variant_unref(reply);
        return count;
    }

    benchmark::State& state_;
    Side side_;
    unsigned long long start_ = 0;
    unsigned long long peerStart_ = 0;
};

BSTR payload() {
    static CComBSTR text(std::u16string(50 * 1024, u'x').c_str());
    return text;
}

// A thread of a single-threaded apartment serving a sample server, which the calling thread (of the
// multi-threaded apartment) reaches through the proxy the global interface table hands it.
class StaPeer {
public:
    StaPeer() {
        DWORD cookie = 0;
        thread_.run([&] {
            object_ = sample::newServer(u"");
            globalTable()->RegisterInterfaceInGlobal(object_, IID_ISampleServer, &cookie);
        });
        globalTable()->GetInterfaceFromGlobal(cookie, IID_ISampleServer, reinterpret_cast<void**>(&proxy));
        globalTable()->RevokeInterfaceFromGlobal(cookie);
    }
    ~StaPeer() {
        proxy.Release();
        thread_.run([&] { object_.Release(); });
    }
    StaPeer(const StaPeer&) = delete;
    StaPeer& operator=(const StaPeer&) = delete;

    // Runs work on the apartment's thread and waits for it, as a plain GLib hand-off.
    template <class Work>
    void invoke(Work& work) {
        struct Job {
            Work* work;
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        } job{&work, {}, {}, false};
        g_main_context_invoke(
            thread_.context(),
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                (*j->work)();
                std::lock_guard lock(j->m);
                j->done = true;
                j->cv.notify_one();
                return G_SOURCE_REMOVE;
            },
            &job);
        std::unique_lock lock(job.m);
        job.cv.wait(lock, [&] { return job.done; });
    }

    CComPtr<ISampleServer> proxy;

private:
    tessaly::com::testing::StaThread thread_;
    CComPtr<ISampleServer> object_;
};

StaPeer& apartment() {
    static StaPeer a;
    return a;
}

void CrossApartmentEmptyCall(benchmark::State& state) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::here);
    for (auto _ : state) {
        LONG count = 0;
        apartment().proxy->Connections(&count);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(CrossApartmentEmptyCall);

void RawInvokeRoundTrip(benchmark::State& state) {
    LONG count = 0;
    auto work = [&] {
        benchmark::DoNotOptimize(++count);
    };
    const AllocationsPerCall allocations(state, AllocationsPerCall::here);
    for (auto _ : state)
        apartment().invoke(work);
}
BENCHMARK(RawInvokeRoundTrip);

void CrossApartmentBstr100k(benchmark::State& state) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::here);
    for (auto _ : state) {
        BSTR back = nullptr;
        apartment().proxy->Echo(payload(), &back);
        SysFreeString(back);
    }
    state.SetBytesProcessed(state.iterations() * 2 * 100 * 1024);
}
BENCHMARK(CrossApartmentBstr100k);

// The round trip copying 100 kB each way, as a call's copies of its in and out text do.
void RawInvokeCopy100k(benchmark::State& state) {
    const std::vector<char> in(100 * 1024, 'x');
    std::vector<char> there(in.size()), back(in.size());
    auto work = [&] {
        std::memcpy(there.data(), in.data(), in.size());
        benchmark::DoNotOptimize(there.data());
    };
    const AllocationsPerCall allocations(state, AllocationsPerCall::here);
    for (auto _ : state) {
        apartment().invoke(work);
        std::memcpy(back.data(), there.data(), there.size());
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * 100 * 1024);
}
BENCHMARK(RawInvokeCopy100k);

void ProxyEmptyCall(benchmark::State& state) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::andPeer);
    for (auto _ : state) {
        LONG count = 0;
        peer().proxy->Connections(&count);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(ProxyEmptyCall);

void RawEmptyCall(benchmark::State& state) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::andPeer);
    for (auto _ : state) {
        GVariant* reply =
            g_dbus_connection_call_sync(peer().bus, peer().owner.c_str(), kRawPath, kRawInterface, "Ping",
                                        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        g_variant_unref(reply);
    }
}
BENCHMARK(RawEmptyCall);

void ProxyBstr100k(benchmark::State& state) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::andPeer);
    for (auto _ : state) {
        BSTR back = nullptr;
        peer().proxy->Echo(payload(), &back);
        SysFreeString(back);
    }
    state.SetBytesProcessed(state.iterations() * 2 * 100 * 1024);
}
BENCHMARK(ProxyBstr100k);

void RawBytes100k(benchmark::State& state) {
    const std::vector<guint8> bytes(100 * 1024, 'x');
    const AllocationsPerCall allocations(state, AllocationsPerCall::andPeer);
    for (auto _ : state) {
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        GVariant* reply = g_dbus_connection_call_sync(peer().bus, peer().owner.c_str(), kRawPath,
                                                      kRawInterface, "Echo", g_variant_new("(@ay)", data),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        g_variant_unref(reply);
    }
    state.SetBytesProcessed(state.iterations() * 2 * 100 * 1024);
}
BENCHMARK(RawBytes100k);

// value reflected back through the proxy, as a 100 kB payload each way.
void proxyReflect(benchmark::State& state, const VARIANT& value) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::andPeer);
    for (auto _ : state) {
        VARIANT back{};
        peer().calls->Reflect(value, &back);
        VariantClear(&back);
    }
    state.SetBytesProcessed(state.iterations() * 2 * 100 * 1024);
}

// The D-Bus array make gives, inside a D-Bus variant, reflected back by the raw object.
template <class Make>
void rawReflect(benchmark::State& state, Make make) {
    const AllocationsPerCall allocations(state, AllocationsPerCall::andPeer);
    for (auto _ : state) {
        GVariant* reply =
            g_dbus_connection_call_sync(peer().bus, peer().owner.c_str(), kRawPath, kRawInterface, "Reflect",
                                        g_variant_new("(@v)", g_variant_new_variant(make())), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        g_variant_unref(reply);
    }
    state.SetBytesProcessed(state.iterations() * 2 * 100 * 1024);
}

// A VARIANT holding the 100 kB text, reflected back.
void ProxyVariantBstr100k(benchmark::State& state) {
    VARIANT value{};
    value.vt = VT_BSTR;
    value.bstrVal = payload();
    proxyReflect(state, value);
}
BENCHMARK(ProxyVariantBstr100k);

// The same 100 kB as bytes inside a D-Bus variant, reflected back.
void RawVariant100k(benchmark::State& state) {
    const std::vector<guint8> bytes(100 * 1024, 'x');
    rawReflect(state,
               [&] { return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1); });
}
BENCHMARK(RawVariant100k);

constexpr std::size_t kLongs = 100 * 1024 / sizeof(LONG);

// A VARIANT holding a SAFEARRAY of 100 kB of LONGs, reflected back.
void ProxyVariantLongs100k(benchmark::State& state) {
    VARIANT value{};
    value.vt = VT_ARRAY | VT_I4;
    value.parray = SafeArrayCreateVector(VT_I4, 0, kLongs);
    for (std::size_t i = 0; i < kLongs; ++i)
        static_cast<LONG*>(value.parray->pvData)[i] = static_cast<LONG>(i);
    proxyReflect(state, value);
    VariantClear(&value);
}
BENCHMARK(ProxyVariantLongs100k);

// The same LONGs as one array of int32 inside a D-Bus variant, reflected back.
void RawVariantLongs100k(benchmark::State& state) {
    std::vector<gint32> longs(kLongs);
    for (std::size_t i = 0; i < kLongs; ++i)
        longs[i] = static_cast<gint32>(i);
    rawReflect(state, [&] {
        return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, longs.data(), longs.size(), sizeof(gint32));
    });
}
BENCHMARK(RawVariantLongs100k);

// 100 kB of texts of four units each.
constexpr std::size_t kTexts = 100 * 1024 / (4 * sizeof(OLECHAR));

// A VARIANT holding a SAFEARRAY of those texts as BSTRs, reflected back.
void ProxyVariantTexts100k(benchmark::State& state) {
    VARIANT value{};
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = SafeArrayCreateVector(VT_BSTR, 0, kTexts);
    for (std::size_t i = 0; i < kTexts; ++i)
        static_cast<BSTR*>(value.parray->pvData)[i] = SysAllocString(u"text");
    proxyReflect(state, value);
    VariantClear(&value);
}
BENCHMARK(ProxyVariantTexts100k);

// The same texts as one array of UTF-16LE byte arrays inside a D-Bus variant, reflected back.
void RawVariantTexts100k(benchmark::State& state) {
    static const char16_t text[] = u"text";
    rawReflect(state, [&] {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("aay"));
        for (std::size_t i = 0; i < kTexts; ++i)
            g_variant_builder_add_value(
                &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text, 4 * sizeof(OLECHAR), 1));
        return g_variant_builder_end(&builder);
    });
}
BENCHMARK(RawVariantTexts100k);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve")
        return serve(argv[2]);
    // The calls are made from a thread outside any apartment, as GDBus's own synchronous calls are.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string name = serverName();
    gchar* child[] = {argv[0], const_cast<gchar*>("serve"), const_cast<gchar*>(name.c_str()), nullptr};
    if (!g_spawn_async(nullptr, child, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &peer().pid, nullptr))
        return 1;
    for (int i = 0; i < 500 && FAILED(connectToPublished(name, IID_ISampleServer,
                                                         reinterpret_cast<void**>(&peer().proxy)));
         ++i)
        g_usleep(10000);
    connectToPublished(callsName(name), IID_ISampleCalls, reinterpret_cast<void**>(&peer().calls));
    peer().bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* owner = g_dbus_connection_call_sync(peer().bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    int status = 1;
    if (peer().proxy && peer().calls && owner) {
        const gchar* unique = nullptr;
        g_variant_get(owner, "(&s)", &unique);
        peer().owner = unique;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
    }
    if (owner)
        g_variant_unref(owner);
    peer().proxy.Release();
    peer().calls.Release();
    apartment().proxy.Release();
    kill(peer().pid, SIGTERM);
    g_spawn_close_pid(peer().pid);
    return status;
}
