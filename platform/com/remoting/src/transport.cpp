/*
 * Carries COM calls and object references between processes over the D-Bus session bus. On the
 * serving side an object is registered on its own thread's main context, where incoming calls
 * reach it through its marshaler's stub; on the calling side a proxy's channel sends the call and
 * waits for the reply. Strong counts per client keep an export alive, and the export is withdrawn
 * when they reach zero or the object is disconnected. One process-wide state, behind a single
 * mutex, maps paths, identities and proxies to each other. Registration has to run on the context
 * that will serve the object.
 */
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "apartmentchannel.h"
#include "com/apartment.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/externalconnection.h"
#include "com/guidtext.h"
#include "com/handoff.h"
#include "com/messagefilter.h"
#include "com/remoting/bus.h"
#include "com/remoting/marshaler.h"
#include "com/remoting/proxymanager.h"
#include "com/remoting/sealed.h"
#include "com/runtime.h"

namespace tessaly::com::remoting {
namespace {

constexpr char kInterface[] = "org.tessaly.Remoting";
constexpr char kObjectPaths[] = "/org/tessaly/Object/";
constexpr char kPublishedPaths[] = "/org/tessaly/Published/";
constexpr char kRejected[] = "org.tessaly.Remoting.Error.Rejected";
constexpr char kRetryLater[] = "org.tessaly.Remoting.Error.RetryLater";
constexpr char kAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";
constexpr char kUnknownObject[] = "org.freedesktop.DBus.Error.UnknownObject";
// In order: whether there is error information, then GUID, source, description, help file, a text
// that stays empty, and the help context. errorTuple writes it and setErrorFrom reads it, so the
// two must change together with the XML below.
constexpr char kErrorSignature[] = "(bsssssu)";

// GDBus checks arguments against these types before onMethod runs, which is why the handlers
// unpack them without checking. The types must match callParameters, the replies built in
// handleCall and onMethod, and the reply types given to callRemote.
constexpr char kXml[] =
    "<node><interface name='org.tessaly.Remoting'>"
    "<method name='Call'><arg type='s' direction='in'/><arg type='q' direction='in'/><arg type='t' "
    "direction='in'/>"
    "<arg type='(say)' direction='in'/><arg type='i' direction='out'/><arg type='(say)' direction='out'/>"
    "<arg type='(bsssssu)' direction='out'/></method>"
    "<method name='QueryInterface'><arg type='s' direction='in'/><arg type='i' direction='out'/></method>"
    "<method name='AddRef'><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='Release'><arg type='u' direction='in'/></method>"
    "<method name='ReleaseMarshalData'/>"
    "</interface></node>";

// Milliseconds cut down to a DWORD, so the value wraps. Only differences are meaningful, and
// unsigned subtraction keeps them right across the wrap: from 0xFFFFFFFA to 4 is 10.
DWORD tickCount() {
    return static_cast<DWORD>(g_get_monotonic_time() / 1000);
}

// The queue of the calling thread's single-threaded apartment (a reference); null outside one.
GMainContext* apartmentContext() {
    GMainContext* context = apartmentContextOfThread();
    return context ? g_main_context_ref(context) : nullptr;
}

// The context on which objects of threads outside any single-threaded apartment serve their calls.
class Worker {
public:
    // The thread starts in the body, after the context and the loop exist, because its function
    // uses both at once.
    Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            // Objects served here belong to the multi-threaded apartment.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // GDBus delivers to the context that is the thread's default when something is
            // registered or watched, so work run on this thread gets its callbacks here too.
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
            CoUninitialize();
        });
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(context_);
        // The thread still pops the context after its loop ends, so it is joined before the loop
        // and the context are released.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

Worker& worker() {
    static Worker instance;
    return instance;
}

// Runs work on the thread that owns context and waits for it.
template <class Work>
void runIn(GMainContext* context, Work work) {
    GMainContext* mine = g_main_context_ref_thread_default();
    // A thread that already serves context runs the work directly. Queueing it and waiting would
    // block the one thread that could run it.
    const bool here = mine == context || g_main_context_is_owner(context);
    g_main_context_unref(mine);
    if (here) {
        work();
        return;
    }
    // The job lives on the waiting thread's stack, which is sound only because runIn does not
    // return before done is set. That thread serves nothing while it waits, and the work passed in
    // takes the state's guard, so a caller may not hold the guard here.
    struct Job {
        Work* work = nullptr;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } job;
    job.work = &work;
    handOff(&job);
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            takeOver(j);
            (*j->work)();
            // done is set and announced under the lock, so the waiter cannot wake, return and
            // destroy the job while notify_all still uses it.
            std::lock_guard lock(j->m);
            j->done = true;
            j->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.m);
    job.cv.wait(lock, [&] { return job.done; });
}

// One object's presence on the bus. Its changing fields are read and written under State::guard. A
// null identity means that the export was withdrawn: a call or job that still holds the shared
// pointer must check for it, since the Export itself outlives its entries in the maps.
struct Export {
    Export() = default;
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;
    ~Export() {
        if (context)
            g_main_context_unref(context);
    }

    CComPtr<IUnknown> identity;
    std::shared_ptr<Apartment> owner; // the object's apartment
    GMainContext* context = nullptr;
    std::vector<std::pair<std::string, guint>> registrations; // path, registration id
    std::map<std::string, ULONG> counts;                      // strong counts per client
    ULONG held = 0;                  // counts this process holds: for names it owns, and external locks
    std::set<std::string> weakPaths; // names held without telling the object of a connection

    // The export stays while this is above zero. With held at 1, one client holding 2 and another
    // holding 1, the total is 4, and all four have to go before the object leaves the bus.
    ULONG total() const {
        ULONG n = held;
        for (const auto& [peer, count] : counts)
            n += count;
        return n;
    }
};

class BusChannel;

// The guard covers the maps, the path counter and the exports' fields. bus, info and name are set
// before the state is published and are then read without it. The mutex is not recursive, so
// functions that lock it may not be called with it held. bus is null and name is empty when no
// session bus could be reached.
struct State {
    std::mutex guard;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    std::string name;
    // Only counts up, so a path that was given out once does not come to name a different object
    // later.
    unsigned long nextPath = 1;
    std::map<std::string, std::shared_ptr<Export>, std::less<>> byPath; // found by a call's path as it came
    std::map<IUnknown*, std::shared_ptr<Export>> byIdentity;
    // Watch ids of clients by bus name. Zero marks a watch that ensureWatch has claimed but not
    // yet made.
    std::map<std::string, guint> watches;
    // The answers of servesUser by sender, dropped when the sender vanishes.
    std::map<std::string, bool> sameUser;
    // Bare pointers that own nothing, here and in proxies: the destructor of BusChannel takes its
    // own entries out of both maps.
    std::map<std::string, BusChannel*> imports; // "bus path" of each proxy's channel
    std::map<IUnknown*, BusChannel*> proxies;   // proxy identity to its channel
    std::vector<Value> callTypes;
};

// A value of each container type of a call's frame (and of the texts and VARIANTs most calls carry), held
// while the process runs: GLib describes a container type only while some value of it lives, and would
// describe these again for each call.
std::vector<Value> callTypeHolders() {
    std::vector<Value> held;
    for (const char* type :
         {"(sqt(say))", "(say)", "ay", "(i(say)(bsssssu))", kErrorSignature, "may", "(qv)"}) {
        // Empty bytes are enough, as only the value's type matters here and its content is not
        // read.
        GBytes* none = g_bytes_new(nullptr, 0);
        held.emplace_back(g_variant_new_from_bytes(G_VARIANT_TYPE(type), none, FALSE));
        g_bytes_unref(none);
    }
    return held;
}

// Set once state() made the state: until then nothing of this process is on the bus.
std::atomic<State*> madeState{nullptr};

State& state() {
    // The state is made on first use and not deleted, so channels and callbacks that run late in
    // the process still find it.
    static State* s = [] {
        auto* created = new State;
        GError* error = nullptr;
        created->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (created->bus) {
            // GLib ends the process when a shared bus connection closes unless this is turned off.
            g_dbus_connection_set_exit_on_close(created->bus, FALSE);
            created->name = g_dbus_connection_get_unique_name(created->bus);
            created->info = g_dbus_node_info_new_for_xml(kXml, nullptr);
            created->callTypes = callTypeHolders();
        } else {
            g_error_free(error);
        }
        madeState = created;
        return created;
    }();
    return *s;
}

// Tells the object of each count singly, so 3 counts make 3 calls; an object without
// IExternalConnection is passed over. This runs the object's own code, so callers do it after
// letting go of the guard.
void notifyConnections(IUnknown* identity, ULONG count, bool added) {
    CComPtr<IExternalConnection> connection;
    if (count == 0 ||
        FAILED(identity->QueryInterface(IID_IExternalConnection, reinterpret_cast<void**>(&connection))))
        return;
    for (ULONG i = 0; i < count; ++i) {
        if (added)
            connection->AddConnection(EXTCONN_STRONG, 0);
        else
            connection->ReleaseConnection(EXTCONN_STRONG, 0, TRUE);
    }
}

// Under the guard: the export leaves the bus; its identity is handed back for release outside the guard.
CComPtr<IUnknown> unexportLocked(State& s, const std::shared_ptr<Export>& exp) {
    // exp has to be the caller's own copy of the shared pointer, not a reference into byPath or
    // byIdentity, because the entries in both maps are erased here. Moving the identity out leaves
    // it null, which is the mark of a withdrawn export.
    for (const auto& [path, id] : exp->registrations) {
        g_dbus_connection_unregister_object(s.bus, id);
        s.byPath.erase(path);
    }
    exp->registrations.clear();
    s.byIdentity.erase(exp->identity.p);
    return std::move(exp->identity);
}

void releaseCounts(const std::shared_ptr<Export>& exp, const std::string& peer, ULONG n) {
    State& s = state();
    // Declared outside the locked block, so that the last reference goes after the guard is
    // released: the object's destructor may come back into this code.
    CComPtr<IUnknown> gone;
    CComPtr<IUnknown> identity;
    {
        std::lock_guard lock(s.guard);
        const auto found = exp->counts.find(peer);
        if (found == exp->counts.end() || !exp->identity)
            return;
        // A client cannot give back more than it holds. If it holds 2 and releases 5, n becomes 2,
        // its entry goes and the object is told of 2 releases. Counts in held are not touched by
        // this.
        n = std::min(n, found->second);
        found->second -= n;
        if (found->second == 0)
            exp->counts.erase(found);
        identity = exp->identity;
        if (exp->total() == 0)
            gone = unexportLocked(s, exp);
    }
    // identity keeps the object alive for the notification even when the export was just
    // withdrawn.
    notifyConnections(identity, n, false);
}

void onVanished(GDBusConnection*, const gchar* peer, gpointer) {
    State& s = state();
    std::vector<std::shared_ptr<Export>> held;
    {
        std::lock_guard lock(s.guard);
        // This callback and the setup in ensureWatch both run on the worker's thread, so the id of
        // a watch is stored before its callback can come.
        if (const auto w = s.watches.find(peer); w != s.watches.end()) {
            g_bus_unwatch_name(w->second);
            s.watches.erase(w);
        }
        s.sameUser.erase(peer);
        for (const auto& [identity, exp] : s.byIdentity)
            if (exp->counts.count(peer))
                held.push_back(exp);
    }
    // Each object is told on its own thread.
    for (const auto& exp : held) {
        // The jobs are started outside the guard because an object served by the worker has its
        // job run right here, and releaseCounts takes the guard.
        auto* job = new std::pair<std::shared_ptr<Export>, std::string>(exp, peer);
        handOff(job);
        g_main_context_invoke_full(
            exp->context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<std::pair<std::shared_ptr<Export>, std::string>*>(data);
                takeOver(j);
                // The largest ULONG stands for everything: releaseCounts cuts it down to what the
                // client still holds.
                releaseCounts(j->first, j->second, ~ULONG(0));
                return G_SOURCE_REMOVE;
            },
            job,
            [](gpointer data) {
                takeOver(data);
                // The destroy notification owns the job and frees it whether or not the job got to
                // run.
                delete static_cast<std::pair<std::shared_ptr<Export>, std::string>*>(data);
            });
    }
}

void ensureWatch(State& s, const std::string& peer) {
    {
        std::lock_guard lock(s.guard);
        // Nothing to watch for an empty peer (a count of this process), for this process itself,
        // or for a client already watched.
        if (peer.empty() || peer == s.name || s.watches.count(peer))
            return;
        // The zero entry claims the name before the guard is dropped, so a second thread with the
        // same client returns above instead of making a second watch.
        s.watches.emplace(peer, 0);
    }
    // Watched from the worker context, so that a vanishing client is noticed whatever its objects' threads
    // do.
    runIn(worker().context(), [&] {
        const guint id = g_bus_watch_name_on_connection(s.bus, peer.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                        nullptr, onVanished, nullptr, nullptr);
        std::lock_guard lock(s.guard);
        // If the entry has gone or been filled in the meantime, the new watch has no place to be
        // remembered and is removed again.
        if (const auto found = s.watches.find(peer); found != s.watches.end() && found->second == 0)
            found->second = id;
        else
            g_bus_unwatch_name(id);
    });
}

void addCounts(const std::shared_ptr<Export>& exp, const std::string& peer, ULONG n) {
    State& s = state();
    CComPtr<IUnknown> identity;
    {
        std::lock_guard lock(s.guard);
        // A withdrawn export takes no counts and reports nothing to the caller. AddRef in onMethod
        // finds out afterwards, from the empty list of registrations.
        if (!exp->identity)
            return;
        // An empty peer adds to held, used for published names and external locks. A reference put
        // into a stream is counted under this process's bus name instead, so that releaseCounts
        // can give it back by that name.
        if (peer.empty())
            exp->held += n;
        else
            exp->counts[peer] += n;
        identity = exp->identity;
    }
    notifyConnections(identity, n, true);
}

bool servesUser(State& s, const std::string& sender) {
    {
        std::lock_guard lock(s.guard);
        if (const auto found = s.sameUser.find(sender); found != s.sameUser.end())
            return found->second;
    }
    // Asked without the guard, because it waits for the bus and other threads need the maps
    // meanwhile.
    GVariant* reply = g_dbus_connection_call_sync(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // This value is no user's id, so when the bus gives no answer the comparison below fails and
    // the sender is refused.
    guint32 uid = G_MAXUINT32;
    if (reply) {
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
    }
    const bool same = uid == getuid();
    std::lock_guard lock(s.guard);
    s.sameUser[sender] = same;
    return same;
}

GVariant* errorTuple() {
    CComPtr<IErrorInfo> info;
    // GetErrorInfo takes the error off the thread, so it travels with this one reply only.
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        // Made once: the reply that takes it adds its own reference.
        static GVariant* const none =
            g_variant_ref_sink(g_variant_new(kErrorSignature, FALSE, "", "", "", "", "", 0u));
        return none;
    }
    GUID guid{};
    BSTR source = nullptr, description = nullptr, helpFile = nullptr;
    DWORD context = 0;
    info->GetGUID(&guid);
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpFile(&helpFile);
    info->GetHelpContext(&context);
    GVariant* tuple =
        g_variant_new(kErrorSignature, TRUE, formatGuid(guid).c_str(), toUtf8(view(source)).c_str(),
                      toUtf8(view(description)).c_str(), toUtf8(view(helpFile)).c_str(), "", context);
    // The getters handed these strings over to the caller. g_variant_new has copied their text by
    // now, so they can be freed.
    SysFreeString(source);
    SysFreeString(description);
    SysFreeString(helpFile);
    return tuple;
}

void setErrorFrom(GVariant* tuple) {
    const Value presence(g_variant_get_child_value(tuple, 0));
    gboolean present = g_variant_get_boolean(presence.get());
    if (!present) {
        // A reply without error information clears the thread's own, so that an error from an
        // earlier call is not taken for this one's.
        SetErrorInfo(0, nullptr);
        return;
    }
    const gchar *guid = nullptr, *source = nullptr, *description = nullptr, *helpFile = nullptr,
                *spare = nullptr;
    guint32 context = 0;
    // The texts are borrowed from tuple and stay valid only while the caller keeps it.
    g_variant_get(tuple, "(b&s&s&s&s&su)", &present, &guid, &source, &description, &helpFile, &spare,
                  &context);
    CComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(&create)))
        return;
    // A GUID that does not parse is left out, and the rest of the error is still passed on.
    if (const auto parsed = parseGuid(std::string_view(guid)))
        create->SetGUID(*parsed);
    std::u16string text = toUtf16(source);
    create->SetSource(text.data());
    text = toUtf16(description);
    create->SetDescription(text.data());
    text = toUtf16(helpFile);
    create->SetHelpFile(text.data());
    create->SetHelpContext(context);
    CComPtr<IErrorInfo> info;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    SetErrorInfo(0, info);
}

// Given to the codecs on both sides, so that interface pointers among a call's arguments and
// results become references and back again. Importing is defined further down, after the channel
// it needs.
class BusTable final : public ObjectTable {
public:
    HRESULT exportObject(IUnknown* object, REFIID riid, const std::string& peer, ObjectRef& ref) override {
        return exportForPeer(object, riid, peer, ref);
    }
    HRESULT importObject(const ObjectRef& ref, REFIID riid, void** ppv) override;
};

BusTable table;

// Serves one call on the object's thread: unpacks it, finds the interface and its marshaler, asks
// the message filter, runs the stub and replies. A failing HRESULT goes back inside an ordinary
// reply; only a call turned away by the filter is answered with a D-Bus error.
void handleCall(State& s, const std::shared_ptr<Export>& exp, const std::string& sender, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
    const Value iidValue(g_variant_get_child_value(parameters, 0));
    const Value methodValue(g_variant_get_child_value(parameters, 1));
    const Value causalityValue(g_variant_get_child_value(parameters, 2));
    const Value boxed(g_variant_get_child_value(parameters, 3));
    const gchar* iidText = g_variant_get_string(iidValue.get(), nullptr);
    const guint16 method = g_variant_get_uint16(methodValue.get());
    const guint64 causality = g_variant_get_uint64(causalityValue.get());
    const Value args = unsealed(boxed.get());
    // What the caller's chain did before this call, in this process, is seen here.
    takeOver(chainPoint(causality));
    const auto iid = parseGuid(std::string_view(iidText));
    const InterfaceMarshaler* marshaler = iid ? marshalerOf(*iid) : nullptr;
    CComPtr<IUnknown> identity;
    {
        std::lock_guard lock(s.guard);
        // A reference of its own, so the object lives through the call even if its export is
        // withdrawn meanwhile.
        identity = exp->identity;
    }
    // A withdrawn object is reported before an unknown interface. Success here implies a
    // marshaler, and so an IID that parsed, which is what lets the next step dereference iid.
    HRESULT hr = !identity ? RPC_E_DISCONNECTED : marshaler ? S_OK : E_NOINTERFACE;
    CComPtr<IUnknown> itf;
    if (SUCCEEDED(hr))
        hr = identity->QueryInterface(*iid, reinterpret_cast<void**>(&itf));
    Value out;
    // Clears what earlier work left on this thread, so that the reply carries only an error set
    // during this call.
    SetErrorInfo(0, nullptr);
    if (SUCCEEDED(hr)) {
        if (IMessageFilter* filter = messageFilterOfThread()) {
            INTERFACEINFO info{itf, *iid, method};
            const DWORD verdict =
                filter->HandleInComingCall(incomingCallType(causality), nullptr, tickCount(), &info);
            filter->Release();
            if (verdict == SERVERCALL_REJECTED || verdict == SERVERCALL_RETRYLATER) {
                // The stub has not run at this point, so the caller can send the same call again.
                // BusChannel::call recognises the two error names and asks its own message filter
                // about a retry.
                g_dbus_method_invocation_return_dbus_error(
                    invocation, verdict == SERVERCALL_REJECTED ? kRejected : kRetryLater,
                    "the call was turned away");
                return;
            }
        }
        const ServingCall serving(causality);
        Codec codec{&table, sender};
        hr = marshaler->stub(codec, itf, method, args.get(), out);
    }
    // sealed needs a value, so a call that produced none sends back an empty tuple.
    if (!out)
        out = Value(g_variant_new_tuple(nullptr, 0));
    handOff(chainPoint(causality));
    GVariant* reply[] = {g_variant_new_int32(hr), sealed(out.get()), errorTuple()};
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(reply, G_N_ELEMENTS(reply)));
    SetErrorInfo(0, nullptr);
}

// Runs on the context the path was registered from. The sender's user is checked before the path
// is looked up, so a stranger gets the same refusal whether or not the object exists. The copied
// shared pointer keeps the Export usable after the guard is released.
void onMethod(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    State& s = state();
    if (!sender || !servesUser(s, sender)) {
        g_dbus_method_invocation_return_dbus_error(invocation, kAccessDenied,
                                                   "only callers of the same user are served");
        return;
    }
    std::shared_ptr<Export> exp;
    {
        std::lock_guard lock(s.guard);
        if (const auto found = s.byPath.find(std::string_view(path)); found != s.byPath.end())
            exp = found->second;
    }
    if (!exp) {
        g_dbus_method_invocation_return_dbus_error(invocation, kUnknownObject, "the object is gone");
        return;
    }
    const std::string name = method;
    if (name == "Call")
        return handleCall(s, exp, sender, parameters, invocation);
    // The HRESULT is the reply's content, so E_NOINTERFACE reaches the caller as an answer and not
    // as a transport error.
    if (name == "QueryInterface") {
        const gchar* iidText = nullptr;
        g_variant_get(parameters, "(&s)", &iidText);
        const auto iid = parseGuid(std::string_view(iidText));
        HRESULT hr = E_NOINTERFACE;
        CComPtr<IUnknown> identity;
        {
            std::lock_guard lock(s.guard);
            identity = exp->identity;
        }
        if (iid && identity) {
            CComPtr<IUnknown> itf;
            hr = identity->QueryInterface(*iid, reinterpret_cast<void**>(&itf));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", hr));
        return;
    }
    guint32 n = 0;
    if (name == "AddRef") {
        const gchar* forPeer = nullptr;
        g_variant_get(parameters, "(u&s)", &n, &forPeer);
        // A process that passes on a proxy names the receiver here, and the count is charged to
        // that receiver; an empty name means the sender itself.
        const std::string peer = *forPeer ? forPeer : sender;
        ensureWatch(s, peer);
        addCounts(exp, peer, n);
        // The object's own path, whichever path named it: one object, one proxy.
        std::string own;
        {
            std::lock_guard lock(s.guard);
            if (!exp->registrations.empty())
                own = exp->registrations.front().first;
        }
        // Empty when the export was withdrawn after the lookup above. addCounts then counted
        // nothing, so there is nothing to undo.
        if (own.empty()) {
            g_dbus_method_invocation_return_dbus_error(invocation, kUnknownObject, "the object is gone");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", own.c_str()));
        return;
    } else if (name == "ReleaseMarshalData") {
        // The count a reference handed over in a stream carried, held by this process until then.
        releaseCounts(exp, s.name, 1);
    } else {
        // Release is the one method left, since GDBus turns away names that the XML does not
        // declare.
        g_variant_get(parameters, "(u)", &n);
        releaseCounts(exp, sender, n);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable{onMethod, nullptr, nullptr, {}};

// Under the guard, on the thread of exp's context: registers path for exp there.
HRESULT registerLocked(State& s, const std::shared_ptr<Export>& exp, const std::string& path) {
    GError* error = nullptr;
    // Calls for the path are delivered to the context that is the thread's default now, so
    // registering on another thread would have the object called there. A failure leaves the maps
    // and the registrations as they were.
    const guint id = g_dbus_connection_register_object(s.bus, path.c_str(), s.info->interfaces[0], &vtable,
                                                       nullptr, nullptr, &error);
    if (!id) {
        g_error_free(error);
        return E_FAIL;
    }
    exp->registrations.emplace_back(path, id);
    s.byPath.emplace(path, exp);
    return S_OK;
}

// The context an object of the calling thread serves its calls on (a reference).
GMainContext* ownerContext() {
    GMainContext* context = apartmentContext();
    return context ? context : g_main_context_ref(worker().context());
}

// Under the guard, on the thread of context: the export of identity, made when there is none.
HRESULT exportLocked(State& s, IUnknown* identity, GMainContext* context, std::shared_ptr<Export>& exp) {
    if (const auto found = s.byIdentity.find(identity); found != s.byIdentity.end()) {
        // An object has one export however often it is handed out, and it keeps the context it was
        // first made with; the context passed in is then not used.
        exp = found->second;
        return S_OK;
    }
    exp = std::make_shared<Export>();
    exp->identity = identity;
    // Taken here because this runs on the thread that will serve the object. ownObject compares it
    // later to decide whether the object may be touched directly.
    exp->owner = apartmentOfCaller();
    exp->context = g_main_context_ref(context);
    // The object's own path is registered first, for example /org/tessaly/Object/1, and published
    // paths come after it. AddRef and exportIdentity rely on this when they read the front entry.
    // The new export has no counts yet: the caller adds one.
    const HRESULT hr = registerLocked(s, exp, kObjectPaths + std::to_string(s.nextPath++));
    if (FAILED(hr))
        return hr;
    s.byIdentity.emplace(identity, exp);
    return S_OK;
}

HRESULT callRemote(const std::string& bus, const std::string& path, const char* method, GVariant* parameters,
                   const GVariantType* replyType, Value& reply, GError** error);

// The text of iid as a bus value, made once per interface on each calling thread.
GVariant* interfaceText(REFIID iid) {
    thread_local std::vector<std::pair<IID, Value>> made;
    // The result is borrowed from this thread's list. Growing the vector moves the holders but not
    // the values, so a pointer returned earlier stays good.
    for (const auto& [known, text] : made)
        if (known == iid)
            return text.get();
    return made.emplace_back(iid, Value(g_variant_new_string(formatGuid(iid).c_str()))).second.get();
}

// The parameters of a call: "(sqt(say))".
GVariant* callParameters(REFIID iid, WORD method, std::uint64_t causality, GVariant* in) {
    // The outer tuple takes over the new items and adds its own reference to the cached interface
    // text. It is returned floating, for g_dbus_connection_call to consume.
    GVariant* items[] = {interfaceText(iid), g_variant_new_uint16(method), g_variant_new_uint64(causality),
                         sealed(in)};
    return g_variant_new_tuple(items, G_N_ELEMENTS(items));
}

// The way to an object another process exports. It holds one strong count there, given back as it goes.
class BusChannel final : public Channel {
public:
    BusChannel(std::string bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {
        codec_.objects = &table;
        // Objects passed as arguments are exported for this peer, so their counts are charged to
        // the process being called.
        codec_.peer = bus_;
    }
    ~BusChannel() override {
        State& s = state();
        {
            std::lock_guard lock(s.guard);
            // Two channels to one object can exist when two threads import it at once, and the map
            // keeps the first. The entry is removed only if it is this channel's.
            if (const auto found = s.imports.find(key()); found != s.imports.end() && found->second == this)
                s.imports.erase(found);
            for (auto it = s.proxies.begin(); it != s.proxies.end(); ++it) {
                if (it->second == this) {
                    s.proxies.erase(it);
                    break;
                }
            }
        }
        // Sent without waiting for an answer, so a proxy can go on any thread without blocking on
        // the other process. The guard was taken above, so a channel may not be destroyed by code
        // that holds it.
        g_dbus_connection_call(s.bus, bus_.c_str(), path_.c_str(), kInterface, "Release",
                               g_variant_new("(u)", 1u), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                               nullptr, nullptr, nullptr);
    }

    // Neither a bus name nor an object path can contain a space, so the joined text is
    // unambiguous. importCounted builds the same text for its lookup.
    std::string key() const { return bus_ + " " + path_; }
    const std::string& bus() const { return bus_; }
    const std::string& path() const { return path_; }

    // Sends the call until it is answered, fails, or the message filter gives up. The causality is
    // fixed before the loop, so a retry belongs to the same chain of calls, and start lets the
    // filter see the time since the first attempt.
    HRESULT call(REFIID iid, WORD method, Value in, Value& out) override {
        const std::uint64_t causality = outgoingCausality();
        const DWORD start = tickCount();
        for (;;) {
            Value reply;
            GError* error = nullptr;
            // Built again for each attempt, because sending consumes the tuple; in stays with this
            // function.
            GVariant* parameters = callParameters(iid, method, causality, in.get());
            HRESULT hr = S_OK;
            {
                const AwaitingAnswer awaiting(causality);
                handOff(chainPoint(causality));
                hr = callRemote(bus_, path_, "Call", parameters, G_VARIANT_TYPE("(i(say)(bsssssu))"), reply,
                                &error);
                takeOver(chainPoint(causality));
            }
            // Success here means only that a reply came. The method's own HRESULT is the first
            // item of the reply and may still be a failure.
            if (SUCCEEDED(hr)) {
                const Value result(g_variant_get_child_value(reply.get(), 0));
                const Value outs(g_variant_get_child_value(reply.get(), 1));
                const Value errorInfo(g_variant_get_child_value(reply.get(), 2));
                out = unsealed(outs.get());
                setErrorFrom(errorInfo.get());
                return g_variant_get_int32(result.get());
            }
            if (hr != RPC_E_CALL_REJECTED && hr != RPC_E_SERVERCALL_RETRYLATER)
                return hr;
            // A call turned away is retried as this apartment's message filter says.
            IMessageFilter* filter = messageFilterOfThread();
            if (!filter)
                return RPC_E_CALL_REJECTED;
            const DWORD reject = hr == RPC_E_CALL_REJECTED ? SERVERCALL_REJECTED : SERVERCALL_RETRYLATER;
            // The filter answers with all bits set to give up, with less than 100 to retry at
            // once, or with a number of milliseconds to wait first. An answer of 250 serves this
            // apartment for that long and then sends again. Without a filter, both kinds of
            // refusal come back as RPC_E_CALL_REJECTED.
            const DWORD wait = filter->RetryRejectedCall(nullptr, tickCount() - start, reject);
            filter->Release();
            if (wait == DWORD(-1))
                return RPC_E_CALL_REJECTED;
            if (wait >= 100)
                waitServingApartment(wait);
        }
    }
    HRESULT query(REFIID iid) override {
        Value reply;
        // A failure to reach the object is returned as it is; otherwise the object's own answer
        // is. No interface crosses over and no count changes.
        const HRESULT hr =
            callRemote(bus_, path_, "QueryInterface", g_variant_new("(s)", formatGuid(iid).c_str()),
                       G_VARIANT_TYPE("(i)"), reply, nullptr);
        if (FAILED(hr))
            return hr;
        gint32 result = 0;
        g_variant_get(reply.get(), "(i)", &result);
        return result;
    }
    Codec& codec() override { return codec_; }

private:
    std::string bus_;
    std::string path_;
    Codec codec_;
};

HRESULT fromDBusError(GError* error) {
    // Errors without a remote name, such as a closed connection, and names not listed below all
    // count as a lost object. An unknown path is one of these, which connectToPublished turns into
    // its own error.
    HRESULT hr = RPC_E_DISCONNECTED;
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        const std::string name = remote;
        g_free(remote);
        hr = name == kRejected       ? RPC_E_CALL_REJECTED
             : name == kRetryLater   ? RPC_E_SERVERCALL_RETRYLATER
             : name == kAccessDenied ? E_ACCESSDENIED
                                     : RPC_E_DISCONNECTED;
    }
    return hr;
}

// The queue on which a thread outside any single-threaded apartment waits for its replies, made once per
// thread (a synchronous call would make one per call).
GMainContext* waitingContext() {
    struct Owned {
        GMainContext* context = g_main_context_new();
        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() { g_main_context_unref(context); }
    };
    thread_local Owned queue;
    return queue.context;
}

// Lives on the stack of the waiting callRemote, whose loop dispatches the callback on the same
// thread, so it needs no lock. Once done is set, either reply or error is filled.
struct PendingReply {
    bool done = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
};

HRESULT callRemote(const std::string& bus, const std::string& path, const char* method, GVariant* parameters,
                   const GVariantType* replyType, Value& reply, GError** errorOut) {
    State& s = state();
    if (!s.bus) {
        // No call will consume the floating parameters, so they are sunk and released here.
        g_variant_unref(g_variant_ref_sink(parameters));
        return RPC_E_DISCONNECTED;
    }
    // A single-threaded apartment serves its own queue while it waits: calls back into it run meanwhile.
    // Another thread waits on a queue of its own for the reply alone.
    GMainContext* context = apartmentContext();
    GMainContext* own = context ? nullptr : waitingContext();
    // The reply goes to the context that is the thread's default when the call is sent, so the
    // push has to come before it.
    if (own)
        g_main_context_push_thread_default(own);
    PendingReply pending;
    // The largest timeout means no time limit, since a remote method may take as long as it likes.
    // The bus is told not to start a service for a name nobody owns.
    g_dbus_connection_call(
        s.bus, bus.c_str(), path.c_str(), kInterface, method, parameters, replyType,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<PendingReply*>(data);
            p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
            p->done = true;
        },
        &pending);
    // In a single-threaded apartment each iteration may run an incoming call, which may itself
    // come back into callRemote with its own pending reply. The outer wait continues only after
    // the inner one ends. Callers therefore may not hold the guard, and should expect the maps to
    // have changed on return.
    while (!pending.done)
        g_main_context_iteration(own ? own : context, TRUE);
    if (own)
        g_main_context_pop_thread_default(own);
    else
        g_main_context_unref(context);
    // Takes over the reply; on failure it is empty, and the error is set instead.
    reply = Value(pending.reply);
    GError* error = pending.error;
    if (reply)
        return S_OK;
    const HRESULT hr = fromDBusError(error);
    if (errorOut)
        *errorOut = error;
    else
        g_error_free(error);
    return hr;
}

// One of this process's own objects came back: the object itself in its own apartment, else the proxy of
// the calling thread's apartment for it. Only its apartment touches it.
HRESULT ownObject(State& s, const std::shared_ptr<Export>& exp, REFIID riid, void** ppv) {
    // Read afresh under the guard each time, as the export may be withdrawn before the owner's
    // apartment gets to run.
    const auto identity = [&] {
        std::lock_guard lock(s.guard);
        return exp->identity;
    };
    if (exp->owner == apartmentOfCaller()) {
        const CComPtr<IUnknown> object = identity();
        return object ? object->QueryInterface(riid, ppv) : RPC_E_DISCONNECTED;
    }
    std::shared_ptr<void> crossing;
    // The object is packed up in its own apartment, and its reference is released there as well.
    // Only crossing comes back to the calling thread, where it is opened.
    const HRESULT hr = exp->owner->call([&]() -> HRESULT {
        const CComPtr<IUnknown> object = identity();
        return object ? leaveApartment(object, riid, crossing) : RPC_E_DISCONNECTED;
    });
    return FAILED(hr) ? hr : enterApartment(crossing, riid, ppv);
}

// riid of the object ref names, whose one strong count this process now holds.
HRESULT importCounted(const ObjectRef& ref, REFIID riid, void** ppv) {
    State& s = state();
    *ppv = nullptr;
    if (ref.bus == s.name) {
        std::shared_ptr<Export> exp;
        {
            std::lock_guard lock(s.guard);
            if (const auto found = s.byPath.find(ref.path); found != s.byPath.end())
                exp = found->second;
        }
        if (!exp)
            return RPC_E_DISCONNECTED;
        const HRESULT hr = ownObject(s, exp, riid, ppv);
        // Released after the interface was obtained. In the other order the export could be
        // withdrawn, and the object lost, before anybody else held it.
        releaseCounts(exp, s.name, 1);
        return hr;
    }
    IUnknown* existing = nullptr;
    {
        std::lock_guard lock(s.guard);
        const auto found = s.imports.find(ref.bus + " " + ref.path);
        if (found != s.imports.end()) {
            for (const auto& [identity, channel] : s.proxies)
                if (channel == found->second)
                    existing = identity;
        }
        // The maps hold pointers without references, and the proxy may be on its way out.
        // queryLiveProxy has to give a reference while the guard is still held; if it refuses, a
        // new proxy is made below.
        if (existing &&
            SUCCEEDED(queryLiveProxy(existing, IID_IUnknown, reinterpret_cast<void**>(&existing))))
            ;
        else
            existing = nullptr;
    }
    if (existing) {
        // One proxy per object: the count that came with the reference goes back.
        g_dbus_connection_call(s.bus, ref.bus.c_str(), ref.path.c_str(), kInterface, "Release",
                               g_variant_new("(u)", 1u), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                               nullptr, nullptr, nullptr);
        // Done without the guard, since asking a proxy for an interface may call the other
        // process. The Release after it pairs with the reference from queryLiveProxy.
        const HRESULT hr = existing->QueryInterface(riid, ppv);
        existing->Release();
        return hr;
    }
    // The channel owns the count from here on: its destructor sends the Release.
    auto channel = std::make_unique<BusChannel>(ref.bus, ref.path);
    BusChannel* made = channel.get();
    IUnknown* identity = nullptr;
    HRESULT hr = createProxy(std::move(channel), IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr))
        return hr;
    {
        std::lock_guard lock(s.guard);
        s.imports.emplace(made->key(), made);
        s.proxies.emplace(identity, made);
    }
    // The proxy's own first reference is dropped after this, so when riid is not available the
    // proxy goes, and its channel with it.
    hr = identity->QueryInterface(riid, ppv);
    identity->Release();
    return hr;
}

HRESULT BusTable::importObject(const ObjectRef& ref, REFIID riid, void** ppv) {
    return importCounted(ref, riid, ppv);
}

std::string publishedPath(const std::string& name) {
    // Dots become path separators: org.example.App gives /org/tessaly/Published/org/example/App.
    // Both the publisher and the client derive the path this way, so the name alone is enough to
    // find the object.
    std::string path = kPublishedPaths;
    for (char c : name)
        path += c == '.' ? '/' : c;
    return path;
}

// The identity of object, which can go on the bus as riid.
HRESULT exportable(State& s, IUnknown* object, REFIID riid, CComPtr<IUnknown>& identity) {
    if (!s.bus)
        return RPC_E_DISCONNECTED;
    // IUnknown needs no marshaler, as it has no calls of its own to carry; every other interface
    // does.
    if (riid != IID_IUnknown && !marshalerOf(riid))
        return E_NOINTERFACE;
    // COM gives the same IUnknown pointer for an object whichever interface is asked, which is
    // what makes it usable as the key of byIdentity and proxies.
    return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
}

// identity for peer, served on context (the calling thread's, or the worker's).
HRESULT exportIdentity(State& s, IUnknown* identity, REFIID riid, const std::string& peer,
                       GMainContext* context, ObjectRef& ref) {
    HRESULT hr = S_OK;
    BusChannel* forwarded = nullptr;
    std::shared_ptr<Export> exp;
    // The lookup and the registration share one hold of the guard, so two threads exporting the
    // same object end up with the same Export.
    runIn(context, [&] {
        std::lock_guard lock(s.guard);
        if (const auto found = s.proxies.find(identity); found != s.proxies.end())
            forwarded = found->second;
        else
            hr = exportLocked(s, identity, context, exp);
    });
    if (FAILED(hr))
        return hr;
    ensureWatch(s, peer);
    if (forwarded) {
        // A proxy passed on: the object's own process counts the reference for peer (for itself when the
        // reference goes into a stream).
        const std::string holder = peer.empty() ? forwarded->bus() : peer;
        Value reply;
        hr = callRemote(forwarded->bus(), forwarded->path(), "AddRef",
                        g_variant_new("(us)", 1u, holder.c_str()), G_VARIANT_TYPE("(o)"), reply, nullptr);
        if (FAILED(hr))
            return hr;
        ref = ObjectRef{forwarded->bus(), forwarded->path(), riid};
        return S_OK;
    }
    // The reference leaves this process already counted, so the object stays exported until the
    // receiver takes it. An empty peer puts the count under this process's own name, where
    // dropReference or ReleaseMarshalData finds it.
    addCounts(exp, peer.empty() ? s.name : peer, 1);
    ref = ObjectRef{s.name, exp->registrations.front().first, riid};
    return S_OK;
}

} // namespace

std::string busName() {
    return state().name;
}

HRESULT exportForPeer(IUnknown* object, REFIID riid, const std::string& peer, ObjectRef& ref) {
    State& s = state();
    if (!object)
        return E_INVALIDARG;
    CComPtr<IUnknown> identity;
    HRESULT hr = exportable(s, object, riid, identity);
    if (FAILED(hr))
        return hr;
    {
        CComPtr<IUnknown> itf;
        // Tests for the interface before anything is counted, so a refusal leaves nothing to undo.
        if (FAILED(hr = object->QueryInterface(riid, reinterpret_cast<void**>(&itf))))
            return hr;
    }
    // A proxy of an object of another apartment goes as that object, served in its own apartment.
    if (const auto behind = exportBehindProxy(identity)) {
        const auto exportTarget = [&](GMainContext* context) {
            HRESULT why = S_OK;
            const CComPtr<IUnknown> target = behind->object(why);
            return target ? exportIdentity(s, target, riid, peer, context, ref) : why;
        };
        // An object of the multi-threaded apartment can be fetched on this thread and is served by
        // the worker. One of a single-threaded apartment is fetched and exported on its own
        // thread, through the apartment's call.
        if (!behind->owner()->singleThreaded())
            return exportTarget(worker().context());
        return behind->owner()->call([&] { return exportTarget(behind->owner()->context()); });
    }
    GMainContext* context = ownerContext();
    hr = exportIdentity(s, identity, riid, peer, context, ref);
    g_main_context_unref(context);
    return hr;
}

HRESULT publishObject(IUnknown* object, REFIID riid, const std::string& name, Hold hold) {
    State& s = state();
    // Unique names are given out by the bus and cannot be requested.
    if (!object || !g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()))
        return E_INVALIDARG;
    const std::string path = publishedPath(name);
    // A bus name may contain characters that a path may not: my-app.Main is a valid name, but its
    // hyphen makes the path invalid.
    if (!g_variant_is_object_path(path.c_str()))
        return E_INVALIDARG;
    CComPtr<IUnknown> identity;
    HRESULT hr = exportable(s, object, riid, identity);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<Export> exp;
    GMainContext* context = ownerContext();
    runIn(context, [&] {
        std::lock_guard lock(s.guard);
        // The path is already registered in this process, so the name is in use here and the new
        // object is refused.
        if (s.byPath.count(path))
            hr = CO_E_OBJNOTREG;
        else if (SUCCEEDED(hr = exportLocked(s, identity, context, exp)))
            hr = registerLocked(s, exp, path);
        if (SUCCEEDED(hr) && hold == Hold::Weak) {
            // A weak hold still counts, which keeps the export up, but the object is not told of a
            // connection. The path is remembered so that revokePublished does not report a release
            // the object never saw as a connection.
            ++exp->held;
            exp->weakPaths.insert(path);
        }
    });
    g_main_context_unref(context);
    if (FAILED(hr))
        return hr;
    if (hold == Hold::Strong)
        addCounts(exp, {}, 1);
    // The name is requested after the object is registered, so a client that sees the name finds
    // an object behind it.
    GVariant* reply = g_dbus_connection_call_sync(
        s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    // A failed request leaves result at zero and ends here as well. revokePublished takes back the
    // path and the count added above.
    if (result != 1) {
        revokePublished(name);
        return CO_E_OBJNOTREG;
    }
    return S_OK;
}

HRESULT revokePublished(const std::string& name) {
    State& s = state();
    const std::string path = publishedPath(name);
    CComPtr<IUnknown> gone;
    CComPtr<IUnknown> identity;
    bool strong = false;
    bool published = false;
    {
        std::lock_guard lock(s.guard);
        // A disconnected object's export went with its path; the name it owned is let go all the same.
        if (const auto found = s.byPath.find(path); found != s.byPath.end()) {
            published = true;
            const std::shared_ptr<Export> exp = found->second;
            identity = exp->identity;
            // Nothing erased means the path was not a weak one, so the object was told of a
            // connection and has to be told of its end.
            strong = exp->weakPaths.erase(path) == 0;
            auto& regs = exp->registrations;
            // The entry is there, since registerLocked adds to registrations and byPath together.
            // Only this path is taken down, because clients may still hold the object through its
            // own path.
            const auto reg =
                std::find_if(regs.begin(), regs.end(), [&](const auto& r) { return r.first == path; });
            g_dbus_connection_unregister_object(s.bus, reg->second);
            regs.erase(reg);
            s.byPath.erase(found);
            if (exp->held)
                --exp->held;
            if (exp->total() == 0 || regs.empty())
                gone = unexportLocked(s, exp);
        }
    }
    // Outside the guard, since it waits for the bus.
    g_dbus_connection_call_sync(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.c_str()),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!published)
        return CO_E_OBJNOTREG;
    if (strong && identity)
        notifyConnections(identity, 1, false);
    return S_OK;
}

HRESULT connectToPublished(const std::string& name, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    State& s = state();
    if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()))
        return E_INVALIDARG;
    if (!s.bus)
        return RPC_E_DISCONNECTED;
    const std::string path = publishedPath(name);
    GError* error = nullptr;
    // The name is resolved to its owner's unique name first. The count, the proxy and later calls
    // then stay with that process even if the name moves to another one.
    GVariant* owner = g_dbus_connection_call_sync(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owner) {
        g_error_free(error);
        return CO_E_OBJNOTREG;
    }
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    // Copied because unique points into owner, which is released next.
    const std::string bus = unique;
    g_variant_unref(owner);
    Value reply;
    // If this process owns the name itself, the count lands under its own bus name, which is the
    // one importCounted gives back.
    const HRESULT hr = callRemote(bus, path, "AddRef", g_variant_new("(us)", 1u, s.name.c_str()),
                                  G_VARIANT_TYPE("(o)"), reply, nullptr);
    if (FAILED(hr))
        return hr == RPC_E_DISCONNECTED ? CO_E_OBJNOTREG : hr;
    // The reply names the object's own path. Using it in place of the published one lets an object
    // reached both ways share one proxy.
    const gchar* own = nullptr;
    g_variant_get(reply.get(), "(&o)", &own);
    return importCounted(ObjectRef{bus, own, riid}, riid, ppv);
}

HRESULT takeReference(const ObjectRef& ref, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    State& s = state();
    if (!s.bus)
        return RPC_E_DISCONNECTED;
    // The count in the reference is already under this process's name, and importCounted uses it
    // up.
    if (ref.bus == s.name)
        return importCounted(ref, riid, ppv);
    // This process takes a count of its own, then the exporter lets go of the one the reference carried.
    Value reply;
    // Taking before dropping keeps the object exported throughout: with no other clients its total
    // goes from 1 to 2 and back to 1. In the other order it would reach zero and the object would
    // be withdrawn.
    HRESULT hr = callRemote(ref.bus, ref.path, "AddRef", g_variant_new("(us)", 1u, s.name.c_str()),
                            G_VARIANT_TYPE("(o)"), reply, nullptr);
    if (FAILED(hr))
        return hr;
    const gchar* own = nullptr;
    g_variant_get(reply.get(), "(&o)", &own);
    hr = importCounted(ObjectRef{ref.bus, own, ref.iid}, riid, ppv);
    // The carried count goes back even when the import failed, so the reference is spent and
    // cannot be taken a second time on that count.
    dropReference(ref);
    return hr;
}

HRESULT dropReference(const ObjectRef& ref) {
    State& s = state();
    if (!s.bus)
        return RPC_E_DISCONNECTED;
    if (ref.bus != s.name) {
        Value reply;
        // The exporter holds the carried count under its own name, which a plain Release would not
        // touch, as that one gives back the sender's counts.
        return callRemote(ref.bus, ref.path, "ReleaseMarshalData", nullptr, nullptr, reply, nullptr);
    }
    std::shared_ptr<Export> exp;
    {
        std::lock_guard lock(s.guard);
        if (const auto found = s.byPath.find(ref.path); found != s.byPath.end())
            exp = found->second;
    }
    if (!exp)
        return RPC_E_DISCONNECTED;
    releaseCounts(exp, s.name, 1);
    return S_OK;
}

HRESULT disconnectObject(IUnknown* object) {
    if (!object)
        return E_INVALIDARG;
    CComPtr<IUnknown> identity;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    disconnectInApartments(identity);
    // Read directly instead of through state(), which would connect to the bus just to find
    // nothing exported there.
    if (!madeState)
        return S_OK;
    State& s = *madeState;
    CComPtr<IUnknown> gone;
    {
        std::lock_guard lock(s.guard);
        const auto found = s.byIdentity.find(identity.p);
        if (found == s.byIdentity.end())
            return S_OK;
        const std::shared_ptr<Export> exp = found->second;
        // All counts are dropped at once and the object is not told of the releases. Clients that
        // call or release later find no export, and an object that was never exported counts as
        // success.
        exp->counts.clear();
        exp->held = 0;
        gone = unexportLocked(s, exp);
    }
    return S_OK;
}

HRESULT lockExternal(IUnknown* object, bool lock) {
    State& s = state();
    CComPtr<IUnknown> identity;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return E_INVALIDARG;
    if (!s.bus) {
        // Nothing is exported without a bus: the lock is a reference.
        if (lock)
            identity.p->AddRef();
        notifyConnections(identity, 1, lock);
        if (!lock)
            identity.p->Release();
        return S_OK;
    }
    std::shared_ptr<Export> exp;
    if (!lock) {
        CComPtr<IUnknown> gone;
        {
            std::lock_guard guarded(s.guard);
            const auto found = s.byIdentity.find(identity.p);
            // An unlock without a lock, or for an object that is not exported, changes nothing and
            // succeeds.
            if (found == s.byIdentity.end() || found->second->held == 0)
                return S_OK;
            exp = found->second;
            --exp->held;
            if (exp->total() == 0)
                gone = unexportLocked(s, exp);
        }
        notifyConnections(identity, 1, false);
        return S_OK;
    }
    HRESULT hr = S_OK;
    GMainContext* context = ownerContext();
    runIn(context, [&] {
        std::lock_guard guarded(s.guard);
        // Locking exports the object if needed, since the count has to be kept in an Export; the
        // export then stays up until the counts are gone.
        hr = exportLocked(s, identity, context, exp);
    });
    g_main_context_unref(context);
    if (FAILED(hr))
        return hr;
    addCounts(exp, {}, 1);
    return S_OK;
}

unsigned long externalCount(IUnknown* object) {
    State& s = state();
    CComPtr<IUnknown> identity;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return 0;
    std::lock_guard lock(s.guard);
    const auto found = s.byIdentity.find(identity.p);
    if (found == s.byIdentity.end())
        return 0;
    ULONG n = 0;
    // Counts only what other processes hold. With 1 under this process's own name and 2 under a
    // client's, the result is 2; published names and external locks are in held and do not show
    // here.
    for (const auto& [peer, count] : found->second->counts)
        if (peer != s.name)
            n += count;
    return n;
}

} // namespace tessaly::com::remoting
