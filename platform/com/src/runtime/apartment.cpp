#include "apartment.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "com/errorinfo.h"
#include "com/messagefilter.h"
#include "com/runtime.h"

namespace tessaly::com::detail {
namespace {

struct ThreadApartment {
    std::shared_ptr<Apartment> apartment;
    const Apartment* waitingOn = nullptr; // the apartment of the outgoing call this thread waits for
    int count = 0;
    GMainContext* pushed = nullptr; // the context this thread pushed as its thread default
    IMessageFilter* filter = nullptr;
};
thread_local ThreadApartment self;

std::mutex mtaGuard;
std::weak_ptr<Apartment> mta;

DWORD tickCount() {
    return static_cast<DWORD>(g_get_monotonic_time() / 1000);
}

// One call waiting to run in an apartment.
struct PendingCall {
    const std::function<HRESULT()>* work = nullptr;
    const INTERFACEINFO* info = nullptr;
    const Apartment* caller = nullptr;
    std::function<void()> posted;
    GMainContext* callerContext = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool turnedAway = false; // by the called apartment's message filter
    HRESULT hr = RPC_E_DISCONNECTED;
    IErrorInfo* errorInfo = nullptr;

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

struct CallSource {
    std::shared_ptr<PendingCall> call;
    bool ran = false;
};

gboolean runCall(gpointer data) {
    auto* source = static_cast<CallSource*>(data);
    source->ran = true;
    if (source->call->posted) {
        source->call->posted();
        return G_SOURCE_REMOVE;
    }
    PendingCall& call = *source->call;
    if (self.filter && call.info) {
        // The filter of the called apartment decides first; it learns whether this apartment is itself
        // waiting, and whether for the caller (a nested call).
        const DWORD type = !self.waitingOn                 ? CALLTYPE_TOPLEVEL
                           : self.waitingOn == call.caller ? CALLTYPE_NESTED
                                                           : CALLTYPE_TOPLEVEL_CALLPENDING;
        INTERFACEINFO info = *call.info;
        const DWORD verdict =
            self.filter->HandleInComingCall(type, const_cast<Apartment*>(call.caller), tickCount(), &info);
        if (verdict == SERVERCALL_REJECTED || verdict == SERVERCALL_RETRYLATER) {
            call.turnedAway = true;
            call.finish(verdict == SERVERCALL_REJECTED ? RPC_E_CALL_REJECTED : RPC_E_SERVERCALL_RETRYLATER,
                        nullptr);
            return G_SOURCE_REMOVE;
        }
    }
    SetErrorInfo(0, nullptr);
    const HRESULT hr = (*source->call->work)();
    IErrorInfo* info = nullptr;
    GetErrorInfo(0, &info);
    source->call->finish(hr, info);
    return G_SOURCE_REMOVE;
}

void dropCall(gpointer data) {
    auto* source = static_cast<CallSource*>(data);
    if (!source->ran && !source->call->posted)
        source->call->finish(RPC_E_DISCONNECTED, nullptr);
    delete source;
}

std::mutex listenerGuard;
std::map<int, std::function<void(Apartment*)>> endListeners;
int nextListener = 1;

bool mainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

} // namespace

Apartment::Apartment(Kind kind, GMainContext* context)
    : kind_(kind), context_(context ? g_main_context_ref(context) : nullptr) {}

Apartment::~Apartment() {
    if (context_)
        g_main_context_unref(context_);
}

bool Apartment::current() const {
    return self.apartment.get() == this;
}

HRESULT Apartment::call(const std::function<HRESULT()>& work, const INTERFACEINFO* info) {
    if (kind_ == Kind::MultiThreaded || current())
        return work();
    const DWORD start = tickCount();
    for (;;) {
        bool turnedAway = false;
        const HRESULT hr = callOnce(work, info, turnedAway);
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

HRESULT Apartment::callOnce(const std::function<HRESULT()>& work, const INTERFACEINFO* info,
                            bool& turnedAway) {
    auto pending = std::make_shared<PendingCall>();
    pending->work = &work;
    pending->info = info;
    const auto caller = self.apartment;
    pending->caller = caller.get();
    if (caller && caller->singleThreaded())
        pending->callerContext = caller->context();
    if (!enqueue(runCall, new CallSource{pending}, dropCall))
        return RPC_E_DISCONNECTED;
    const Apartment* outer = std::exchange(self.waitingOn, this);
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
    self.waitingOn = outer;
    turnedAway = pending->turnedAway;
    SetErrorInfo(0, pending->errorInfo);
    if (pending->errorInfo)
        pending->errorInfo->Release();
    return pending->hr;
}

void Apartment::post(std::function<void()> work) {
    if (kind_ == Kind::MultiThreaded || current()) {
        work();
        return;
    }
    auto pending = std::make_shared<PendingCall>();
    pending->posted = std::move(work);
    enqueue(runCall, new CallSource{pending}, dropCall);
}

bool Apartment::enqueue(GSourceFunc run, gpointer data, GDestroyNotify drop) {
    std::lock_guard lock(guard_);
    if (ended_) {
        drop(data);
        return false;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run, data, drop);
    g_source_attach(source, context_);
    g_source_unref(source);
    g_main_context_wakeup(context_);
    return true;
}

void Apartment::end() {
    {
        std::lock_guard lock(guard_);
        ended_ = true;
    }
    if (context_) {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    std::vector<std::function<void(Apartment*)>> listeners;
    {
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

IMessageFilter* currentMessageFilter() {
    return self.filter;
}

} // namespace tessaly::com::detail

using namespace tessaly::com::detail;

HRESULT CoInitializeEx(LPVOID, DWORD coinit) {
    const bool wantSta = coinit & COINIT_APARTMENTTHREADED;
    if (self.count > 0) {
        if (self.apartment->singleThreaded() != wantSta)
            return RPC_E_CHANGED_MODE;
        ++self.count;
        return S_FALSE;
    }
    if (wantSta) {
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
        std::lock_guard lock(mtaGuard);
        self.apartment = mta.lock();
        if (!self.apartment) {
            self.apartment = std::make_shared<Apartment>(Apartment::Kind::MultiThreaded, nullptr);
            mta = self.apartment;
        }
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
    while (!due)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

IMessageFilter* messageFilterOfThread() {
    if (self.filter)
        self.filter->AddRef();
    return self.filter;
}

} // namespace tessaly::com
