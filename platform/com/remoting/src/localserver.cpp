#include "com/remoting/localserver.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "com/classfactory.h"
#include "com/comptr.h"
#include "com/registration.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"

namespace tessaly::com::remoting {
namespace {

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
        if (suspended)
            return CO_E_SERVER_STOPPING;
        return factory->CreateInstance(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        return suspended ? CO_E_SERVER_STOPPING : factory->LockServer(lock);
    }

private:
    CComPtr<IClassFactory> factory;
    std::atomic<ULONG> references_{1};
};

std::mutex guard;
std::map<DWORD, std::string> published; // cookie to bus name

HRESULT startService(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return CO_E_SERVER_EXEC_FAILURE;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    g_object_unref(bus);
    if (!reply) {
        const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
        g_error_free(error);
        return unknown ? REGDB_E_CLASSNOTREG : CO_E_SERVER_EXEC_FAILURE;
    }
    g_variant_unref(reply);
    return S_OK;
}

HRESULT activate(REFCLSID clsid, REFIID riid, void** ppv) {
    return activateLocalServer(clsid, riid, ppv);
}

[[maybe_unused]] const bool installed = (setLocalActivator(&activate), true);

} // namespace

HRESULT registerClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                            DWORD* cookie) {
    if (!classObject || !cookie)
        return E_INVALIDARG;
    HRESULT hr = CoRegisterClassObject(clsid, classObject, context, flags, cookie);
    if (FAILED(hr) || !(context & CLSCTX_LOCAL_SERVER))
        return hr;
    CComPtr<IClassFactory> factory;
    if (FAILED(hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        CoRevokeClassObject(*cookie);
        return hr;
    }
    CComPtr<IClassFactory> wrapper;
    wrapper.Attach(new (std::nothrow) PublishedFactory(factory));
    if (!wrapper || FAILED(hr = publishObject(wrapper, IID_IClassFactory, busNameOfClass(clsid)))) {
        if (!wrapper)
            hr = E_OUTOFMEMORY;
        CoRevokeClassObject(*cookie);
        return hr;
    }
    std::lock_guard lock(guard);
    published.emplace(*cookie, busNameOfClass(clsid));
    return S_OK;
}

HRESULT revokeClassObject(DWORD cookie) {
    std::string name;
    {
        std::lock_guard lock(guard);
        if (const auto found = published.find(cookie); found != published.end()) {
            name = found->second;
            published.erase(found);
        }
    }
    if (!name.empty())
        revokePublished(name);
    return CoRevokeClassObject(cookie);
}

HRESULT suspendClassObjects() {
    suspended = true;
    return CoSuspendClassObjects();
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
    return hr == CO_E_OBJNOTREG ? CO_E_SERVER_EXEC_FAILURE : hr;
}

} // namespace tessaly::com::remoting
