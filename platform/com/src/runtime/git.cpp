#include "git.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "apartment.h"
#include "com/runtime.h"
#include "memorystream.h"
#include "proxy.h"

namespace tessaly::com::detail {
namespace {

// Entries keep a reference of the registered interface; cookies count up from 1 and are never reused.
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
        IUnknown* held = nullptr;
        const HRESULT hr = unk->QueryInterface(riid, reinterpret_cast<void**>(&held));
        if (FAILED(hr))
            return hr;
        auto entry = std::make_shared<Held>(held, std::move(owner));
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
        IUnknown* object = entry->get();
        if (!object)
            return RPC_E_DISCONNECTED;
        return marshalToCaller(entry->owner, object, riid, ppv);
    }

private:
    // A registered interface, released in its own apartment when the last user lets go.
    struct Held {
        Held(IUnknown* o, std::shared_ptr<Apartment> a) : object(o), owner(std::move(a)) {}
        ~Held() {
            if (IUnknown* o = take())
                owner->post([o] { o->Release(); });
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        IUnknown* get() {
            std::lock_guard lock(m);
            return object;
        }
        IUnknown* take() {
            std::lock_guard lock(m);
            return std::exchange(object, nullptr);
        }
        std::mutex m;
        IUnknown* object;
        const std::shared_ptr<Apartment> owner;
    };

    // Runs on the ending apartment's own thread.
    void disconnect(Apartment* ended) {
        std::vector<IUnknown*> released;
        {
            std::lock_guard lock(guard_);
            for (auto& [cookie, entry] : entries_)
                if (entry->owner.get() == ended)
                    if (IUnknown* o = entry->take())
                        released.push_back(o);
        }
        for (IUnknown* o : released)
            o->Release();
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

using namespace tessaly::com::detail;

// The stream carries a table cookie: the receiving thread takes the interface out and revokes it.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    DWORD cookie = 0;
    HRESULT hr = globalInterfaceTable()->RegisterInterfaceInGlobal(unk, riid, &cookie);
    if (FAILED(hr))
        return hr;
    hr = createMemoryStream(stream);
    if (SUCCEEDED(hr))
        hr = (*stream)->Write(&cookie, sizeof cookie, nullptr);
    if (FAILED(hr)) {
        globalInterfaceTable()->RevokeInterfaceFromGlobal(cookie);
        if (*stream)
            (*stream)->Release();
        *stream = nullptr;
        return hr;
    }
    LARGE_INTEGER start{};
    (*stream)->Seek(start, STREAM_SEEK_SET, nullptr);
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, LPVOID* ppv) {
    if (!stream || !ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    DWORD cookie = 0;
    ULONG read = 0;
    HRESULT hr = stream->Read(&cookie, sizeof cookie, &read);
    stream->Release();
    if (FAILED(hr) || read != sizeof cookie)
        return E_INVALIDARG;
    hr = globalInterfaceTable()->GetInterfaceFromGlobal(cookie, riid, ppv);
    globalInterfaceTable()->RevokeInterfaceFromGlobal(cookie);
    return hr;
}
