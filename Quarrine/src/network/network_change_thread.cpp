/*
 * Turns address events into at most one question per settled address. The constructor starts the
 * thread and waits until Run has its watcher; Run then sleeps in the GLib context, where the
 * callback merely sets a flag, and the loop hands the work to OnAddressChange. Only stop_ is
 * shared under the lock.
 */
#include "network/network_change_thread.h"

#include <optional>

#include <strings.h>

#include <pthread.h>

#include "com/runtime.h"
#include "framework/qvr_config.h"
#include "ftp/server.h"

namespace quarrine {

namespace {

bool IsTrue(const char* name) {
    std::string value;
    QVR::ReadQvrConfigValue(name, value);
    return strcasecmp(value.c_str(), "TRUE") == 0;
}

// Addresses that reach no copier: nothing to ask about.
bool IsUnusable(const std::string& address) {
    return address.empty() || address == "127.0.0.1" || strncasecmp(address.c_str(), "169.254", 7) == 0;
}

} // namespace

CNetworkChangeThread::CNetworkChangeThread(NetworkChangeTarget& target, std::chrono::milliseconds settleWait)
    : target_(target), settleWait_(settleWait), context_(g_main_context_new()) {
    std::promise<void> started;
    auto ready = started.get_future();
    try {
        thread_ = std::thread([this, &started] { Run(started); });
        // Rethrows what Run stored when the watcher could not be made. The destructor does not run
        // for a constructor that throws, so the handler joins the thread and frees the context
        // itself.
        ready.get();
    } catch (...) {
        if (thread_.joinable())
            thread_.join();
        g_main_context_unref(context_);
        throw;
    }
}

CNetworkChangeThread::~CNetworkChangeThread() {
    Stop();
    g_main_context_unref(context_);
}

void CNetworkChangeThread::Stop() {
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    // The thread may be waiting in either of two places: the condition variable ends the settle
    // wait, the context wakeup ends a blocking iteration. The target's callbacks must not call
    // Stop, as the thread would then join itself.
    wake_.notify_all();
    g_main_context_wakeup(context_);
    if (thread_.joinable())
        thread_.join();
}

bool CNetworkChangeThread::Stopping() {
    std::lock_guard lock(lock_);
    return stop_;
}

void CNetworkChangeThread::Run(std::promise<void>& started) {
    pthread_setname_np(pthread_self(), kNetworkChangeThreadName);
    const HRESULT ole = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<tessaly::net::LinkWatcher> watcher;
    try {
        watcher.emplace(static_cast<tessaly::net::LinkEvents&>(*this), context_);
    } catch (...) {
        started.set_exception(std::current_exception());
    }
    if (watcher) {
        // Read before the constructor is released, so the first change is compared with the
        // address at the start.
        lastSeen_ = tessaly::ftp::CQuarrine::GetHostIP();
        started.set_value();
        while (!Stopping()) {
            g_main_context_iteration(context_, TRUE);
            if (!changed_ || Stopping())
                continue;
            changed_ = false;
            OnAddressChange();
        }
        watcher.reset();
    }
    if (SUCCEEDED(ole))
        CoUninitialize();
}

void CNetworkChangeThread::onAddressChange(const tessaly::net::AddressEvent&) {
    changed_ = true;
}

bool CNetworkChangeThread::Settle() {
    std::unique_lock lock(lock_);
    // wait_for returns the value of stop_, so true means the full wait passed undisturbed.
    return !wake_.wait_for(lock, settleWait_, [this] { return stop_; });
}

void CNetworkChangeThread::OnAddressChange() {
    if (!IsTrue("EnableMeasures") || !Settle())
        return;
    // The changes while the address settled are taken in with it; a later one is the next change.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    changed_ = false;
    const std::string now = tessaly::ftp::CQuarrine::GetHostIP();
    target_.Log().Log("%s", now.c_str());
    const std::string recorded = target_.RecordedHostIp();
    if (!IsUnusable(now) && strcasecmp(now.c_str(), recorded.c_str()) != 0 && now != lastSeen_ &&
        IsTrue("ProfileSaved")) {
        target_.CheckForNetwokChange();
        target_.AskAddressChange();
    }
    lastSeen_ = now;
}

} // namespace quarrine
