#include "remoting.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace tessaly::com::detail {
namespace {

std::atomic<const RemotingHooks*> installed{nullptr};

// The remoting library lies beside this one; it installs its hooks as it loads and stays loaded.
void loadRemoting() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&loadRemoting), &info) || !info.dli_fname)
        return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.find_last_of('/') + 1) + TESSALY_REMOTING_LIBRARY;
    dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

} // namespace

const RemotingHooks* remotingHooks(bool load) {
    if (const RemotingHooks* hooks = installed.load())
        return hooks;
    if (!load)
        return nullptr;
    static std::once_flag once;
    std::call_once(once, loadRemoting);
    return installed.load();
}

} // namespace tessaly::com::detail

namespace tessaly::com {

void setRemotingHooks(const RemotingHooks* hooks) {
    detail::installed.store(hooks);
}

} // namespace tessaly::com
