#include "git.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "com/apartment.h"
#include "com/runtime.h"
#include "remoting.h"

namespace tessaly::com::detail {
namespace {

// An entry holds the registered interface as it leaves its apartment (see leaveApartment), so that any
// apartment takes it out without a call into the owner's; cookies count up from 1 and are never reused.
// When a single-threaded apartment ends, the interfaces it registered are released there, and their
// entries answer RPC_E_DISCONNECTED.
class GlobalTable final : public IGlobalInterfaceTable {
public:
    GlobalTable() : listener_(onApartmentEnd([this](Apartment* ended) { disconnect(ended); })) {}
    ~GlobalTable() { removeApartmentEndListener(listener_); }
    GlobalTable(const GlobalTable&) = delete;
    GlobalTable& operator=(const GlobalTable&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) override {
        if (!cookie)
            return E_INVALIDARG;
        *cookie = 0;
        if (!unk)
            return E_INVALIDARG;
        auto owner = currentApartment();
        if (!owner)
            return CO_E_NOTINITIALIZED;
        const RemotingHooks* remoting = remotingHooks(true);
        if (!remoting)
            return CO_E_NOT_SUPPORTED;
        std::shared_ptr<void> crossing;
        const HRESULT hr = remoting->leaveApartment(unk, riid, crossing);
        if (FAILED(hr))
            return hr;
        auto entry = std::make_shared<Held>(std::move(crossing), std::move(owner));
        std::lock_guard lock(guard_);
        *cookie = next_++;
        entries_.emplace(*cookie, std::move(entry));
        return S_OK;
    }
    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
        std::shared_ptr<Held> entry;
        {
            std::lock_guard lock(guard_);
            auto it = entries_.find(cookie);
            if (it == entries_.end())
                return E_INVALIDARG;
            entry = std::move(it->second);
            entries_.erase(it);
        }
        return S_OK;
    }
    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        if (!currentApartment())
            return CO_E_NOTINITIALIZED;
        // The entry stays alive while it is handed out, even if it is revoked meanwhile.
        std::shared_ptr<Held> entry;
        {
            std::lock_guard lock(guard_);
            auto it = entries_.find(cookie);
            if (it == entries_.end())
                return E_INVALIDARG;
            entry = it->second;
        }
        const std::shared_ptr<void> crossing = entry->get();
        if (!crossing)
            return RPC_E_DISCONNECTED;
        return remotingHooks(true)->enterApartment(crossing, riid, ppv);
    }

private:
    // A registered interface, let go of by the last user (its crossing releases the object in its own
    // apartment).
    struct Held {
        Held(std::shared_ptr<void> c, std::shared_ptr<Apartment> a)
            : crossing(std::move(c)), owner(std::move(a)) {}
        std::shared_ptr<void> get() {
            std::lock_guard lock(m);
            return crossing;
        }
        std::shared_ptr<void> take() {
            std::lock_guard lock(m);
            return std::exchange(crossing, nullptr);
        }
        std::mutex m;
        std::shared_ptr<void> crossing;
        const std::shared_ptr<Apartment> owner;
    };

    // Runs on the ending apartment's own thread.
    void disconnect(Apartment* ended) {
        // Let go of here, outside the guard.
        std::vector<std::shared_ptr<void>> released;
        std::lock_guard lock(guard_);
        for (auto& [cookie, entry] : entries_)
            if (entry->owner.get() == ended)
                released.push_back(entry->take());
    }

    std::mutex guard_;
    std::map<DWORD, std::shared_ptr<Held>> entries_;
    DWORD next_ = 1;
    const int listener_; // registered last, once the table can serve it
};

} // namespace

IGlobalInterfaceTable* globalInterfaceTable() {
    static GlobalTable table;
    return &table;
}

} // namespace tessaly::com::detail
