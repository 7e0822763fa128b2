// The library's process-wide state: start count, open sessions and each thread's last error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "agent_session.h"

namespace tessaly::net::snmp {

void setLastError(int code);
int lastErrorCode();

class Library {
public:
    static Library& instance();

    bool start();
    void stop();
    bool started() const;

    // A free handle, held until install or remove; 0 when none is free.
    std::uint16_t reserve();
    void install(std::uint16_t handle, std::shared_ptr<AgentSession> session);
    void remove(std::uint16_t handle);
    std::shared_ptr<AgentSession> find(std::uint16_t handle) const;

private:
    Library() = default;
    mutable std::mutex mutex_;
    int starts_ = 0;
    bool netsnmpReady_ = false;
    std::uint16_t next_ = 1;
    std::map<std::uint16_t, std::shared_ptr<AgentSession>> sessions_;
};

} // namespace tessaly::net::snmp
