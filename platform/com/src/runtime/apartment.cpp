/*
 * Gives threads their COM apartments and carries calls between them. A call into another
 * single-threaded apartment is wrapped in a GLib source, queued on that apartment's main context,
 * run by its thread and answered through a shared PendingCall. While waiting, a single-threaded
 * caller keeps iterating its own context, so calls coming back to it can run instead of
 * deadlocking. The thread-local record self holds the thread's apartment, message filter and call
 * chains; causality numbers in it tell a nested call from an unrelated one. CoInitializeEx fills
 * the record, and the matching last CoUninitialize drains the queue before emptying it.
 */
#include "com/apartment.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "com/errorinfo.h"
#include "com/handoff.h"
#include "com/messagefilter.h"
#include "com/runtime.h"

namespace tessaly::com {
namespace {

// Touched only by its own thread, so it needs no lock. The filter pointer is a counted reference,
// and serving is zero when no incoming call is running.
struct ThreadApartment {
    std::shared_ptr<Apartment> apartment;
    int count = 0;
    GMainContext* pushed = nullptr; // the context this thread pushed as its thread default
    IMessageFilter* filter = nullptr;
    std::uint64_t serving = 0;           // the causality of the incoming call this thread runs
    std::vector<std::uint64_t> awaiting; // those of the outgoing calls it waits for
};
thread_local ThreadApartment self;

std::mutex mtaGuard;
// Weak, so that the threads in the apartment own it: when the last one leaves, it dies, and the
// next arrival gets a new one.
std::weak_ptr<Apartment> mta;

// The multi-threaded apartment, made when no thread is in it.
std::shared_ptr<Apartment> multiThreaded() {
    std::lock_guard lock(mtaGuard);
    auto apartment = mta.lock();
    if (!apartment) {
        apartment = std::make_shared<Apartment>(Apartment::Kind::MultiThreaded, nullptr);
        mta = apartment;
    }
    return apartment;
}

DWORD tickCount() {
    // Microseconds become milliseconds. The 32-bit result wraps after about 49.7 days, but
    // unsigned subtraction of two readings still gives the right elapsed time across one wrap.
    return static_cast<DWORD>(g_get_monotonic_time() / 1000);
}

// One call waiting to run in an apartment, or one piece of posted work.
struct PendingCall {
    // Points at the caller's own function object, which stays valid because callOnce doesn't
    // return while the call may still run. Posted work has no one waiting, so it is held by value
    // in posted instead.
    const std::function<HRESULT()>* work = nullptr;
    const CallInfo* info = nullptr;
    const Apartment* caller = nullptr;
    std::uint64_t causality = 0;
    std::function<void()> posted;
    GMainContext* callerContext = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool turnedAway = false; // by the called apartment's message filter
    HRESULT hr = RPC_E_DISCONNECTED;
    IErrorInfo* errorInfo = nullptr;

    // Publishes the outcome and wakes the waiter, taking over the reference to error. Both
    // wake-ups are needed: a multi-threaded caller sleeps on the condition variable, whereas a
    // single-threaded one sleeps inside its main context and would never notice the notification.
    void finish(HRESULT result, IErrorInfo* error) {
        {
            std::lock_guard lock(m);
            hr = result;
            errorInfo = error;
            done = true;
        }
        cv.notify_all();
        if (callerContext)
            g_main_context_wakeup(callerContext);
    }
};

std::mutex listenerGuard;
std::map<int, std::function<void(Apartment*)>> endListeners;
int nextListener = 1;

bool mainThread() {
    // On Linux the first thread's id equals the process id.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

} // namespace

// A queued call, living in the block of its own GLib source (one allocation): ready at once, the source runs
// it, and finishes it as disconnected when it goes unrun.
struct Apartment::Source {
    struct Queued;

    std::shared_ptr<PendingCall> call;
    GSource* glib;
    bool ran = false;

    static Source* make(std::shared_ptr<PendingCall> call);
    // A source that was never queued.
    static void discard(Source* source) { g_source_unref(source->glib); }

    static gboolean run(Source* source) {
        // Answers the handOff made in enqueue, and comes before any field written by the queueing
        // thread is read.
        takeOver(source);
        // Marked before the work starts, so that drop, which follows every run, doesn't finish the
        // call a second time.
        source->ran = true;
        PendingCall& call = *source->call;
        if (call.posted) {
            call.posted();
            return G_SOURCE_REMOVE;
        }
        INTERFACEINFO described{};
        // The filter is consulted only for calls that can describe themselves. Posted work
        // returned above and is never turned away.
        if (self.filter && call.info && (*call.info)(described)) {
            // The filter of the called apartment decides first; it learns whether this apartment is itself
            // waiting, and whether on the caller's chain (a nested call).
            const DWORD verdict =
                self.filter->HandleInComingCall(incomingCallType(call.causality),
                                                const_cast<Apartment*>(call.caller), tickCount(), &described);
            if (verdict == SERVERCALL_REJECTED || verdict == SERVERCALL_RETRYLATER) {
                call.turnedAway = true;
                call.finish(verdict == SERVERCALL_REJECTED ? RPC_E_CALL_REJECTED
                                                           : RPC_E_SERVERCALL_RETRYLATER,
                            nullptr);
                return G_SOURCE_REMOVE;
            }
        }
        // While this guard lives, calls made by the work reuse the incoming call's causality,
        // which lets apartments further along recognise the chain.
        const ServingCall serving(call.causality);
        // Clears what an earlier call left on this thread, so that only an error set by this work
        // travels back. GetErrorInfo then removes the object from the thread, and its reference
        // passes to the pending call.
        SetErrorInfo(0, nullptr);
        const HRESULT hr = (*call.work)();
        IErrorInfo* info = nullptr;
        GetErrorInfo(0, &info);
        call.finish(hr, info);
        return G_SOURCE_REMOVE;
    }

    // Runs when the last reference to the GLib source goes. An unrun call must still be finished
    // here, or its caller would wait forever. GLib frees the block as raw memory, so the
    // destructor is called by hand.
    static void drop(Source* source) {
        takeOver(source);
        if (!source->ran && !source->call->posted)
            source->call->finish(RPC_E_DISCONNECTED, nullptr);
        source->~Source();
    }
};

struct Apartment::Source::Queued {
    // Must stay the first member: GLib allocates the block and treats its start as a GSource, and
    // the casts in of and make depend on the two addresses being equal.
    GSource glib;
    alignas(Source) unsigned char held[sizeof(Source)];

    static Source* of(GSource* glib) {
        return std::launder(reinterpret_cast<Source*>(reinterpret_cast<Queued*>(glib)->held));
    }
};

// Returns a source with one reference, which belongs to the creator until enqueue succeeds or
// discard drops it. The dispatch function ignores the usual GLib callback and calls run directly,
// so none is ever set.
Apartment::Source* Apartment::Source::make(std::shared_ptr<PendingCall> call) {
    static GSourceFuncs funcs{
        [](GSource*, gint* timeout) -> gboolean {
            *timeout = 0;
            return TRUE;
        },
        [](GSource*) -> gboolean { return TRUE; },
        [](GSource* glib, GSourceFunc, gpointer) -> gboolean { return run(Queued::of(glib)); },
        [](GSource* glib) { drop(Queued::of(glib)); },
        nullptr,
        nullptr};
    GSource* glib = g_source_new(&funcs, sizeof(Queued));
    g_source_set_priority(glib, G_PRIORITY_DEFAULT);
    return new (reinterpret_cast<Queued*>(glib)->held) Source{std::move(call), glib};
}

Apartment::Apartment(Kind kind, GMainContext* context)
    : kind_(kind), context_(context ? g_main_context_ref(context) : nullptr) {}

Apartment::~Apartment() {
    if (context_)
        g_main_context_unref(context_);
}

bool Apartment::current() const {
    return self.apartment.get() == this;
}

HRESULT Apartment::call(const std::function<HRESULT()>& work, const CallInfo* info) {
    // Multi-threaded work runs right on the calling thread, even if that thread sits in a
    // single-threaded apartment. Queueing work for the current thread would gain nothing, so it
    // also runs at once.
    if (kind_ == Kind::MultiThreaded || current())
        return work();
    // Taken once, outside the loop, so that every retry belongs to the same chain and the filter
    // sees the total time since the first attempt.
    const std::uint64_t causality = outgoingCausality();
    const DWORD start = tickCount();
    for (;;) {
        bool turnedAway = false;
        const HRESULT hr = callOnce(work, info, causality, turnedAway);
        if (!turnedAway)
            return hr;
        // A call turned away is retried as the caller's filter says: -1 gives up, below 100 retries at
        // once, otherwise after that many milliseconds.
        if (!self.filter)
            return RPC_E_CALL_REJECTED;
        const DWORD reject = hr == RPC_E_CALL_REJECTED ? SERVERCALL_REJECTED : SERVERCALL_RETRYLATER;
        const DWORD wait =
            self.filter->RetryRejectedCall(const_cast<Apartment*>(this), tickCount() - start, reject);
        if (wait == DWORD(-1))
            return RPC_E_CALL_REJECTED;
        if (wait >= 100)
            tessaly::com::waitServingApartment(wait);
    }
}

HRESULT Apartment::callOnce(const std::function<HRESULT()>& work, const CallInfo* info,
                            std::uint64_t causality, bool& turnedAway) {
    auto pending = std::make_shared<PendingCall>();
    pending->work = &work;
    pending->info = info;
    pending->causality = causality;
    // The shared pointer keeps the caller's apartment alive through the wait, since both the raw
    // caller pointer and the callerContext taken from it are used by the other thread.
    const auto caller = self.apartment;
    pending->caller = caller.get();
    if (caller && caller->singleThreaded())
        pending->callerContext = caller->context();
    Source* source = Source::make(pending);
    if (!enqueue(source)) {
        Source::discard(source);
        return RPC_E_DISCONNECTED;
    }
    {
        // Must cover the whole wait: calls served meanwhile compare their causality with this
        // entry to learn whether they are nested.
        const AwaitingAnswer awaiting(causality);
        if (pending->callerContext) {
            // Serve the caller's own queue while waiting: calls into this apartment may come back meanwhile.
            for (;;) {
                {
                    std::lock_guard lock(pending->m);
                    if (pending->done)
                        break;
                }
                g_main_context_iteration(pending->callerContext, TRUE);
            }
        } else {
            std::unique_lock lock(pending->m);
            pending->cv.wait(lock, [&] { return pending->done; });
        }
    }
    // Readable without the lock, because done was seen under the mutex and the other thread writes
    // these fields no later than it sets done.
    turnedAway = pending->turnedAway;
    // SetErrorInfo takes its own reference, so the one carried by the pending call is released. A
    // null value clears the caller's old error.
    SetErrorInfo(0, pending->errorInfo);
    if (pending->errorInfo)
        pending->errorInfo->Release();
    return pending->hr;
}

void Apartment::post(std::function<void()> work) {
    // A copy goes to queue, so the original is still usable when the apartment has ended; the work
    // then runs on the calling thread rather than being lost.
    if (kind_ == Kind::MultiThreaded || current() || !queue(work))
        work();
}

bool Apartment::queue(std::function<void()> work) {
    auto pending = std::make_shared<PendingCall>();
    pending->posted = std::move(work);
    Source* source = Source::make(pending);
    if (enqueue(source))
        return true;
    Source::discard(source);
    return false;
}

// Testing ended_ and attaching happen under one lock, so a source is either queued before end
// starts draining or refused. On refusal the caller still owns it and has to discard it; on
// success the context holds the only reference.
bool Apartment::enqueue(Source* source) {
    std::lock_guard lock(guard_);
    if (ended_)
        return false;
    // Comes before the attach, since the other thread may dispatch the source the moment it is
    // attached.
    handOff(source);
    g_source_attach(source->glib, context_);
    g_source_unref(source->glib);
    g_main_context_wakeup(context_);
    return true;
}

void Apartment::end() {
    {
        std::lock_guard lock(guard_);
        ended_ = true;
    }
    if (context_) {
        // Drains with guard_ released, because a running call may try to queue another one here.
        // That attempt then finds ended_ set instead of blocking on the mutex.
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    std::vector<std::function<void(Apartment*)>> listeners;
    {
        // Listeners are copied and called without the lock, so they may add or remove listeners
        // themselves. One removed during this pass can still be called once.
        std::lock_guard lock(listenerGuard);
        for (const auto& [id, listener] : endListeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener(this);
}

int onApartmentEnd(std::function<void(Apartment*)> listener) {
    std::lock_guard lock(listenerGuard);
    endListeners.emplace(nextListener, std::move(listener));
    return nextListener++;
}

void removeApartmentEndListener(int id) {
    std::lock_guard lock(listenerGuard);
    endListeners.erase(id);
}

std::shared_ptr<Apartment> currentApartment() {
    return self.apartment;
}

std::shared_ptr<Apartment> apartmentOfCaller() {
    return self.apartment ? self.apartment : multiThreaded();
}

std::uint64_t outgoingCausality() {
    if (self.serving)
        return self.serving;
    // Odd and starting at random, so that the chains of two processes do not meet by chance.
    static std::atomic<std::uint64_t> next{std::random_device{}() | 1};
    // Stepping by two keeps the numbers odd, hence never zero, which serving uses for "no call". A
    // start of 11 gives 11, 13, 15.
    return next.fetch_add(2);
}

// With 11 in awaiting, an incoming 11 is nested and an incoming 13 is top-level with a call
// pending; with awaiting empty, either would be plain top-level.
DWORD incomingCallType(std::uint64_t causality) {
    if (self.awaiting.empty())
        return CALLTYPE_TOPLEVEL;
    return std::find(self.awaiting.begin(), self.awaiting.end(), causality) != self.awaiting.end()
               ? CALLTYPE_NESTED
               : CALLTYPE_TOPLEVEL_CALLPENDING;
}

AwaitingAnswer::AwaitingAnswer(std::uint64_t causality) {
    self.awaiting.push_back(causality);
}

AwaitingAnswer::~AwaitingAnswer() {
    // Waits on one thread end in reverse order, since an inner wait runs inside the outer one's
    // iteration, so the last entry is the right one to remove.
    self.awaiting.pop_back();
}

ServingCall::ServingCall(std::uint64_t causality) : outer_(std::exchange(self.serving, causality)) {}

ServingCall::~ServingCall() {
    // Restores the outer causality rather than zero, because a call can be served while an earlier
    // one on this thread is itself waiting.
    self.serving = outer_;
}

} // namespace tessaly::com

using namespace tessaly::com;

HRESULT CoInitializeEx(LPVOID, DWORD coinit) {
    const bool wantSta = coinit & COINIT_APARTMENTTHREADED;
    // Later calls only count, and answer S_FALSE, which is still a success and needs its own
    // CoUninitialize. A refused change of mode adds nothing to the count.
    if (self.count > 0) {
        if (self.apartment->singleThreaded() != wantSta)
            return RPC_E_CHANGED_MODE;
        ++self.count;
        return S_FALSE;
    }
    if (wantSta) {
        // An existing thread-default context is reused, so a loop already running on it also
        // serves COM calls. Only a context created here is remembered in pushed, to be popped and
        // released at the end.
        GMainContext* context = g_main_context_get_thread_default();
        if (!context) {
            if (mainThread()) {
                context = g_main_context_default();
            } else {
                context = g_main_context_new();
                g_main_context_push_thread_default(context);
                self.pushed = context;
            }
        }
        self.apartment = std::make_shared<Apartment>(Apartment::Kind::SingleThreaded, context);
    } else {
        self.apartment = multiThreaded();
    }
    self.count = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (self.count == 0 || --self.count > 0)
        return;
    // Ends first, while filter and apartment are still set, because the calls drained here use
    // both. The pushed context goes last for the same reason.
    if (self.apartment->singleThreaded())
        self.apartment->end();
    if (self.filter) {
        self.filter->Release();
        self.filter = nullptr;
    }
    self.apartment.reset();
    if (self.pushed) {
        g_main_context_pop_thread_default(self.pushed);
        g_main_context_unref(self.pushed);
        self.pushed = nullptr;
    }
}

HRESULT CoRegisterMessageFilter(IMessageFilter* filter, IMessageFilter** previous) {
    if (!self.apartment || !self.apartment->singleThreaded())
        return CO_E_NOT_SUPPORTED;
    if (filter)
        filter->AddRef();
    IMessageFilter* old = self.filter;
    self.filter = filter;
    // The old filter's reference moves to the caller if previous is given, and is released
    // otherwise. A null filter simply removes the current one.
    if (previous)
        *previous = old;
    else if (old)
        old->Release();
    return S_OK;
}

namespace tessaly::com {

ApartmentKind apartmentKindOfThread() {
    if (!self.apartment)
        return ApartmentKind::None;
    return self.apartment->singleThreaded() ? ApartmentKind::SingleThreaded : ApartmentKind::MultiThreaded;
}

GMainContext* apartmentContextOfThread() {
    return self.apartment ? self.apartment->context() : nullptr;
}

void waitServingApartment(DWORD milliseconds) {
    GMainContext* context = apartmentContextOfThread();
    if (!context) {
        // Widened before multiplying: 5,000,000 ms is 5,000,000,000 µs, which does not fit in 32
        // bits.
        g_usleep(gulong(milliseconds) * 1000);
        return;
    }
    bool due = false;
    GSource* timer = g_timeout_source_new(milliseconds);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &due, nullptr);
    g_source_attach(timer, context);
    // Each iteration may serve any other source of the context, so the loop goes by the flag and
    // not by how often it wakes. A long-running call served here can stretch the wait.
    while (!due)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

IMessageFilter* messageFilterOfThread() {
    // The result carries its own reference, which the caller has to release.
    if (self.filter)
        self.filter->AddRef();
    return self.filter;
}

} // namespace tessaly::com
