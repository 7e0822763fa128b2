// One SNMP session: a net-snmp single session to one agent and the thread that receives its replies.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "net/snmp.h"
#include "pdu.h"

namespace tessaly::net::snmp {

class AgentSession {
public:
    // Throws std::runtime_error when net-snmp cannot open the session.
    AgentSession(std::uint16_t handle, const sockaddr_in& agent, const std::string& community,
                 SnmpReplyNotify notify, unsigned timeoutMs);
    ~AgentSession();
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    // The request id, or 0 when the request could not be sent (errno tells why).
    std::uint32_t send(const SnmpVarBindList& list);
    // The oldest reply, false when none is waiting.
    bool take(Reply& reply, std::uint32_t& requestId);

private:
    static int onPdu(int operation, netsnmp_session* session, int requestId, netsnmp_pdu* pdu, void* self);
    void receive();
    void wake() const;

    const std::uint16_t handle_;
    const SnmpReplyNotify notify_;
    void* session_ = nullptr;
    int socket_ = -1;
    int wake_ = -1;
    bool stopping_ = false;

    std::mutex mutex_; // guards the net-snmp session and the queues
    std::deque<std::pair<std::uint32_t, Reply>> replies_;
    std::vector<std::uint32_t> arrived_;
    std::thread receiver_;
};

} // namespace tessaly::net::snmp
