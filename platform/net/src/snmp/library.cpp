/*
 * Counts starts and keeps the map from handles to sessions, all under one mutex, while the last
 * error is kept per thread. The first start sets up net-snmp for the life of the process, and the
 * stop that brings the count to zero empties the map. A handle passes through reserve, install and
 * remove; find shares ownership, so a session can outlive its removal while a caller is using it.
 */
#include "library.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace tessaly::net::snmp {

namespace {
thread_local int lastError = 0;
}

void setLastError(int code) {
    lastError = code;
}

int lastErrorCode() {
    return lastError;
}

Library& Library::instance() {
    static Library library;
    return library;
}

bool Library::start() {
    std::lock_guard lock(mutex_);
    if (!netsnmpReady_) {
        // No configuration files, persistent state or MIB files of the host: every OID here is numeric.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        // These settings have to be in place before init_snmp, which would otherwise read the
        // files.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
        // net-snmp's own messages (missing MIB modules and the like) go nowhere, not to stderr.
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        init_snmp("tessaly");
        netsnmpReady_ = true;
    }
    ++starts_;
    return true;
}

void Library::stop() {
    // Declared outside the locked block so that the session destructors run after mutex_ is
    // released.
    std::map<std::uint16_t, std::shared_ptr<AgentSession>> closing;
    {
        std::lock_guard lock(mutex_);
        // A surplus stop is ignored, so the count does not go below zero.
        if (starts_ == 0 || --starts_ > 0)
            return;
        closing.swap(sessions_);
    }
    // net-snmp itself stays initialised: it cannot be started a second time in one process.
}

bool Library::started() const {
    std::lock_guard lock(mutex_);
    return starts_ > 0;
}

std::uint16_t Library::reserve() {
    std::lock_guard lock(mutex_);
    for (int tries = 0; tries < 65535; ++tries) {
        const std::uint16_t handle = next_;
        // Wraps from 65535 to 1, which leaves 0 free to mean no handle.
        next_ = next_ == 65535 ? 1 : static_cast<std::uint16_t>(next_ + 1);
        if (!sessions_.contains(handle)) {
            sessions_.emplace(handle, nullptr);
            return handle;
        }
    }
    return 0;
}

void Library::install(std::uint16_t handle, std::shared_ptr<AgentSession> session) {
    std::lock_guard lock(mutex_);
    sessions_[handle] = std::move(session);
}

void Library::remove(std::uint16_t handle) {
    // Declared before the lock, so it is destroyed after it: the session's destructor does not run
    // under mutex_ here either.
    std::shared_ptr<AgentSession> closing;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(handle);
    if (it == sessions_.end())
        return;
    closing = std::move(it->second);
    sessions_.erase(it);
}

std::shared_ptr<AgentSession> Library::find(std::uint16_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
}

} // namespace tessaly::net::snmp
