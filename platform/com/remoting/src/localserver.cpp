/*
 * Offers this process's class objects on the session bus and starts the servers of other classes
 * through it. Each offer wraps the real factory in a PublishedFactory and is kept in a map by
 * cookie, with a flag telling whether its bus name is taken. Withdrawing and resuming work from
 * that map, and one suspended flag serves all factories. guard protects just the map and is
 * released before any bus call, so resumeClassObjects must expect an offer to vanish while it
 * publishes.
 */
#include "localserver.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "com/classfactory.h"
#include "com/comptr.h"
#include "com/registration.h"
#include "com/remoting/bus.h"

namespace tessaly::com::remoting {
namespace {

// Read by every PublishedFactory on each request, possibly from other threads, hence atomic.
std::atomic<bool> suspended{false};

// What other processes reach: the class object, unless the server's class objects are suspended.
class PublishedFactory final : public IClassFactory {
public:
    explicit PublishedFactory(IClassFactory* real) : factory(real) {}
    PublishedFactory(const PublishedFactory&) = delete;
    PublishedFactory& operator=(const PublishedFactory&) = delete;
    ~PublishedFactory() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        // Checked on each call and not when the factory is handed out, so clients that already
        // hold the factory are refused as well.
        if (suspended)
            return CO_E_SERVER_STOPPING;
        return factory->CreateInstance(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        return suspended ? CO_E_SERVER_STOPPING : factory->LockServer(lock);
    }

private:
    CComPtr<IClassFactory> factory;
    // Starts at 1 for the creator, which is why offerClassObject uses Attach and adds no
    // reference.
    std::atomic<ULONG> references_{1};
};

struct Offer {
    std::string name;
    CComPtr<IClassFactory> factory;
    bool published = false;
};

std::mutex guard;
std::map<DWORD, Offer> offers; // by registration cookie

// Owns the bus name of an offer. Without a session bus there is nobody to offer it to.
HRESULT publish(const Offer& offer) {
    const HRESULT hr = publishObject(offer.factory, IID_IClassFactory, offer.name);
    // S_FALSE counts as success but differs from S_OK, so callers can record that no name was
    // taken.
    return hr == RPC_E_DISCONNECTED ? S_FALSE : hr;
}

HRESULT startService(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return REGDB_E_CLASSNOTREG;
    GError* error = nullptr;
    // Both replies of StartServiceByName, started now or already running, serve the purpose, so
    // the number in the reply is not read.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    g_object_unref(bus);
    if (!reply) {
        // An unknown service means that the bus has no server for the class; any other error means
        // the start itself failed.
        const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
        g_error_free(error);
        return unknown ? REGDB_E_CLASSNOTREG : CO_E_SERVER_EXEC_FAILURE;
    }
    g_variant_unref(reply);
    return S_OK;
}

} // namespace

// The offer is published before it enters the map, so a failed publish leaves nothing behind to
// withdraw. A suspended one is stored unpublished and waits for resumeClassObjects.
HRESULT offerClassObject(DWORD cookie, REFCLSID clsid, IUnknown* classObject, bool suspendedNow) {
    CComPtr<IClassFactory> factory;
    HRESULT hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    Offer offer{busNameOfClass(clsid), nullptr};
    offer.factory.Attach(new (std::nothrow) PublishedFactory(factory));
    if (!offer.factory)
        return E_OUTOFMEMORY;
    if (!suspendedNow) {
        if (FAILED(hr = publish(offer)))
            return hr;
        offer.published = hr == S_OK;
    }
    std::lock_guard lock(guard);
    offers.emplace(cookie, std::move(offer));
    return S_OK;
}

void withdrawClassObject(DWORD cookie) {
    // The offer is moved out under the lock and revoked after it. An unknown cookie is ignored.
    Offer offer;
    {
        std::lock_guard lock(guard);
        const auto found = offers.find(cookie);
        if (found == offers.end())
            return;
        offer = std::move(found->second);
        offers.erase(found);
    }
    if (offer.published)
        revokePublished(offer.name);
}

void suspendClassObjects() {
    suspended = true;
}

// The flag is cleared first, so a client arriving as soon as a name is taken is not refused. One
// failed offer does not stop the others; the first failure is what gets returned.
HRESULT resumeClassObjects() {
    suspended = false;
    std::vector<std::pair<DWORD, Offer>> waiting;
    {
        std::lock_guard lock(guard);
        // Copies are collected because the map may change once the lock is released. Offers that
        // got S_FALSE earlier are still unpublished and are tried again here.
        for (const auto& [cookie, offer] : offers)
            if (!offer.published)
                waiting.emplace_back(cookie, Offer{offer.name, offer.factory});
    }
    HRESULT result = S_OK;
    for (const auto& [cookie, offer] : waiting) {
        const HRESULT hr = publish(offer);
        if (FAILED(hr)) {
            if (SUCCEEDED(result))
                result = hr;
            continue;
        }
        bool withdrawn = false;
        {
            std::lock_guard lock(guard);
            // If withdrawClassObject removed the offer during publish, it saw published as false
            // and revoked nothing. The name just taken then has no entry and must be given up
            // here.
            if (const auto found = offers.find(cookie); found != offers.end())
                found->second.published = hr == S_OK;
            else
                withdrawn = hr == S_OK;
        }
        if (withdrawn)
            revokePublished(offer.name);
    }
    return result;
}

HRESULT activateLocalServer(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const std::string name = busNameOfClass(clsid);
    HRESULT hr = startService(name);
    if (FAILED(hr))
        return hr;
    hr = connectToPublished(name, riid, ppv);
    // The start succeeded but no object was found under the name, which the caller sees as a
    // server that failed to start.
    return hr == CO_E_OBJNOTREG ? CO_E_SERVER_EXEC_FAILURE : hr;
}

} // namespace tessaly::com::remoting
