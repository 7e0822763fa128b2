/*
 * Keeps the class objects this process has registered in a map by cookie and answers activation
 * lookups from it. One mutex covers the map, the cookie counter and the process-wide suspended
 * flag, and it is let go before QueryInterface or a remoting hook runs. Registration, revocation,
 * suspension and resumption change the map or the flag first and then tell the remoting layer. A
 * separate atomic count of server references suspends the classes when it falls to zero.
 */
#include "classobjects.h"

#include <atomic>
#include <map>
#include <mutex>

#include "com/comptr.h"
#include "com/runtime.h"
#include "remoting.h"

namespace tessaly::com::detail {
namespace {

struct Registration {
    CLSID clsid;
    CComPtr<IUnknown> object;
    DWORD context;
    DWORD flags;
    bool used = false; // a single-use registration answers once
};

std::mutex guard;
std::map<DWORD, Registration> registrations;
DWORD nextCookie = 1;
bool suspended = false;
std::atomic<ULONG> serverReferences{0};

} // namespace

HRESULT registeredClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv) {
    CComPtr<IUnknown> object;
    {
        std::lock_guard lock(guard);
        for (auto& [cookie, r] : registrations) {
            // One shared context bit is enough for a match. A skipped entry does not end the
            // search, so a later registration of the same class can still answer.
            if (r.clsid != clsid || !(r.context & context) || r.used)
                continue;
            if ((r.flags & REGCLS_SUSPENDED) || suspended)
                continue;
            // REGCLS_SINGLEUSE is zero in COM, so the use is masked out and compared, not tested
            // as a bit. Marking it under the guard keeps two threads from both taking the entry.
            if ((r.flags & 0x3) == REGCLS_SINGLEUSE)
                r.used = true;
            // This copy holds its own reference, so the object outlives a revocation that comes in
            // before QueryInterface below.
            object = r.object;
            break;
        }
    }
    if (!object)
        return REGDB_E_CLASSNOTREG;
    return object->QueryInterface(riid, ppv);
}

} // namespace tessaly::com::detail

using namespace tessaly::com::detail;

// A class object registered with CLSCTX_LOCAL_SERVER is also offered to other processes by the remoting
// layer, which keeps the bus side of registration, suspension and revocation.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                              DWORD* cookie) {
    if (!classObject || !cookie)
        return E_INVALIDARG;
    bool suspendedNow = false;
    {
        std::lock_guard lock(guard);
        *cookie = nextCookie++;
        registrations.emplace(*cookie, Registration{clsid, classObject, context, flags});
        suspendedNow = suspended || (flags & REGCLS_SUSPENDED);
    }
    if (!(context & CLSCTX_LOCAL_SERVER))
        return S_OK;
    const tessaly::com::RemotingHooks* remoting = remotingHooks(true);
    const HRESULT hr = remoting ? remoting->offerClass(*cookie, clsid, classObject, suspendedNow) : S_OK;
    if (FAILED(hr)) {
        // Declared before the lock and so destroyed after it: the object's Release then runs with
        // the guard free and may call back into these functions without deadlock.
        CComPtr<IUnknown> released;
        std::lock_guard lock(guard);
        const auto it = registrations.find(*cookie);
        released = std::move(it->second.object);
        registrations.erase(it);
        *cookie = 0;
    }
    return hr;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    CComPtr<IUnknown> released;
    {
        std::lock_guard lock(guard);
        auto it = registrations.find(cookie);
        if (it == registrations.end())
            return CO_E_OBJNOTREG;
        released = std::move(it->second.object);
        registrations.erase(it);
    }
    if (const tessaly::com::RemotingHooks* remoting = remotingHooks(false))
        remoting->withdrawClass(cookie);
    return S_OK;
}

HRESULT CoSuspendClassObjects() {
    {
        std::lock_guard lock(guard);
        suspended = true;
    }
    if (const tessaly::com::RemotingHooks* remoting = remotingHooks(false))
        remoting->suspendClasses();
    return S_OK;
}

HRESULT CoResumeClassObjects() {
    {
        std::lock_guard lock(guard);
        suspended = false;
        // Resuming also clears the flag on entries that were registered suspended, so one call
        // makes them all available.
        for (auto& [cookie, r] : registrations)
            r.flags &= ~DWORD(REGCLS_SUSPENDED);
    }
    const tessaly::com::RemotingHooks* remoting = remotingHooks(false);
    return remoting ? remoting->resumeClasses() : S_OK;
}

ULONG CoAddRefServerProcess() {
    return ++serverReferences;
}

ULONG CoReleaseServerProcess() {
    const ULONG left = --serverReferences;
    if (left == 0)
        CoSuspendClassObjects();
    return left;
}
