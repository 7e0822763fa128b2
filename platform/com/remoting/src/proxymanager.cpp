/*
 * Stands in for one remote object. ProxyManager is its IUnknown identity and owns the channel, and
 * it makes one InterfaceProxy per interface when that is first asked for. All those proxies pass
 * their reference counting to the manager, so it lives as long as any interface pointer is held.
 * guard_ protects the list of proxies and the free-threaded marshaler, but is not held during the
 * remote query.
 */
#include "com/remoting/proxymanager.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "com/comptr.h"
#include "com/marshal.h"
#include "com/runtime.h"

namespace tessaly::com::remoting {
namespace {

class ProxyManager final : public IUnknown {
public:
    explicit ProxyManager(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;
    ~ProxyManager() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Always answers with the manager itself, as COM tells whether two pointers mean the same
        // object by comparing their IUnknown.
        if (riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        {
            std::lock_guard lock(guard_);
            if (riid == IID_IMarshal) {
                // A proxy may be called from every thread: its channel waits in the caller's apartment.
                if (!freeThreaded_ && FAILED(CoCreateFreeThreadedMarshaler(this, &freeThreaded_)))
                    return E_NOINTERFACE;
                return freeThreaded_->QueryInterface(riid, ppv);
            }
            if (InterfaceProxy* made = madeLocked(riid))
                return hand(*made, ppv);
        }
        // Without a registered marshaler the interface cannot be carried, so the remote object is
        // not even asked.
        const InterfaceMarshaler* marshaler = marshalerOf(riid);
        if (!marshaler)
            return E_NOINTERFACE;
        // Asked without the guard: the caller's apartment serves its incoming calls while it waits, and one
        // of them may use this proxy.
        const HRESULT hr = channel_->query(riid);
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(guard_);
        // Looked up again because another thread may have made the proxy during the remote query.
        // If two threads ask for the same interface at once, the second to get here reuses the
        // first one's proxy.
        if (InterfaceProxy* made = madeLocked(riid))
            return hand(*made, ppv);
        // The manager passes itself as the identity without adding a reference; one for each proxy
        // it owns would keep it alive forever.
        std::unique_ptr<InterfaceProxy> proxy = marshaler->proxy(this, *channel_);
        if (!proxy)
            return E_OUTOFMEMORY;
        InterfaceProxy& made = *proxy;
        proxies_.emplace_back(riid, std::move(proxy));
        return hand(made, ppv);
    }
    ULONG AddRef() override { return ++references_; }
    // A reference unless none is left.
    bool acquire() {
        // A plain increment could revive a manager whose count had reached 0 and which is being
        // deleted. Here the count is raised only from the value seen: 2 becomes 3, 0 gives false,
        // and a failed exchange reloads seen and tries again.
        ULONG seen = references_.load();
        while (seen != 0) {
            if (references_.compare_exchange_weak(seen, seen + 1))
                return true;
        }
        return false;
    }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Call with guard_ held. The pointer stays valid after that, because proxies are not removed
    // before the manager dies.
    InterfaceProxy* madeLocked(REFIID riid) {
        for (const auto& [iid, proxy] : proxies_)
            if (iid == riid)
                return proxy.get();
        return nullptr;
    }
    // The reference is taken on the manager, which is where the proxy's Release gives it back.
    HRESULT hand(InterfaceProxy& proxy, void** ppv) {
        AddRef();
        *ppv = proxy.pointer();
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
    std::unique_ptr<Channel> channel_;
    std::mutex guard_;
    CComPtr<IUnknown> freeThreaded_; // the aggregated free-threaded marshaler, made when asked for
    // Destroyed before the channel they call through.
    std::vector<std::pair<IID, std::unique_ptr<InterfaceProxy>>> proxies_;
};

} // namespace

// identity must be a ProxyManager whose memory still exists, as its count is read first. The
// reference from acquire keeps it alive during the query and is dropped afterwards, so a
// successful caller holds just the one that came with ppv.
HRESULT queryLiveProxy(IUnknown* identity, REFIID riid, void** ppv) {
    auto* manager = static_cast<ProxyManager*>(identity);
    if (!manager->acquire())
        return E_NOINTERFACE;
    const HRESULT hr = manager->QueryInterface(riid, ppv);
    manager->Release();
    return hr;
}

HRESULT createProxy(std::unique_ptr<Channel> channel, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!channel)
        return E_INVALIDARG;
    auto* manager = new (std::nothrow) ProxyManager(std::move(channel));
    if (!manager)
        return E_OUTOFMEMORY;
    // The manager starts with a count of 1. A successful query makes it 2 and Release leaves the
    // caller's 1; after a failed query Release brings it to 0, which deletes the manager and its
    // channel.
    const HRESULT hr = manager->QueryInterface(riid, ppv);
    manager->Release();
    return hr;
}

} // namespace tessaly::com::remoting
