/*
 * Keeps the process-wide table from interface id to the proxy and stub that carry it. Libraries
 * fill it through registerMarshalers as they load, and marshalerOf loads the standard proxies when
 * a lookup first misses.
 */
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "com/bstr.h"
#include "com/registration.h"
#include "com/remoting/marshaler.h"

namespace tessaly::com::remoting {
namespace {

struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct Table {
    std::mutex guard;
    std::map<IID, InterfaceMarshaler, IidLess> entries;
};

// A local static is built on first use, so registrations made by other files' static initializers
// find it ready.
Table& table() {
    static Table instance;
    return instance;
}

const InterfaceMarshaler* find(REFIID iid) {
    Table& t = table();
    std::lock_guard lock(t.guard);
    const auto found = t.entries.find(iid);
    // The pointer outlives the lock because map entries do not move and none is erased.
    return found == t.entries.end() ? nullptr : &found->second;
}

// The standard interfaces' proxies lie beside this library and register themselves as they load, so no
// program has to name them.
void loadStandardProxies() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string path = toUtf8(modulePathOf(reinterpret_cast<const void*>(&registerMarshalers)));
        path = path.substr(0, path.find_last_of('/') + 1) + TESSALY_STD_PROXIES_LIBRARY;
        // RTLD_NODELETE keeps the library mapped, since the table holds pointers to its functions.
        dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    });
}

} // namespace

void registerMarshalers(const InterfaceMarshaler* marshalers, std::size_t count) {
    Table& t = table();
    std::lock_guard lock(t.guard);
    // The first registration of an id wins, as emplace leaves an existing entry alone.
    for (std::size_t i = 0; i < count; ++i)
        t.entries.emplace(marshalers[i].iid, marshalers[i]);
}

const InterfaceMarshaler* marshalerOf(REFIID iid) {
    if (const InterfaceMarshaler* found = find(iid))
        return found;
    // No lock is held here: the library being loaded registers itself and takes the same mutex.
    loadStandardProxies();
    return find(iid);
}

} // namespace tessaly::com::remoting
