/*
 * Makes a running object reachable by its class: it is published on the bus under a name derived
 * from the CLSID, and a lookup rebuilds that name and connects to it. Registering publishes first
 * and only then hands out a cookie. The map from cookie to name, shared under guard, serves
 * revoking alone; lookups never consult it.
 */
#include "com/remoting/activeobjects.h"

#include <map>
#include <mutex>

#include "com/registration.h"
#include "com/remoting/bus.h"

namespace tessaly::com::remoting {
namespace {

std::mutex guard;
std::map<DWORD, std::string> registrations;
// Starts at 1 because RegisterActiveObject leaves 0 in the caller's cookie when publishing fails.
DWORD nextCookie = 1;

} // namespace

std::string activeObjectName(REFCLSID clsid) {
    const std::string classes = "org.tessaly.Class.";
    return "org.tessaly.Active." + busNameOfClass(clsid).substr(classes.size());
}

} // namespace tessaly::com::remoting

using namespace tessaly::com::remoting;

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) {
    if (!object || !cookie || flags > ACTIVEOBJECT_WEAK)
        return E_INVALIDARG;
    *cookie = 0;
    const std::string name = activeObjectName(clsid);
    const HRESULT hr =
        publishObject(object, IID_IUnknown, name, flags == ACTIVEOBJECT_WEAK ? Hold::Weak : Hold::Strong);
    if (FAILED(hr))
        return hr;
    std::lock_guard lock(guard);
    *cookie = nextCookie++;
    registrations.emplace(*cookie, name);
    return S_OK;
}

HRESULT RevokeActiveObject(DWORD cookie, void*) {
    std::string name;
    {
        std::lock_guard lock(guard);
        const auto found = registrations.find(cookie);
        if (found == registrations.end())
            return E_INVALIDARG;
        name = found->second;
        // The cookie is spent even if revokePublished then fails: a second revoke gets
        // E_INVALIDARG.
        registrations.erase(found);
    }
    return revokePublished(name);
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const HRESULT hr =
        connectToPublished(activeObjectName(clsid), IID_IUnknown, reinterpret_cast<void**>(object));
    return hr == CO_E_OBJNOTREG ? MK_E_UNAVAILABLE : hr;
}
