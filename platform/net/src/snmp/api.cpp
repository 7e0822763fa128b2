// The library's entry points over Library and AgentSession.
#include <algorithm>
#include <cerrno>
#include <new>

#include "agent_map.h"
#include "library.h"
#include "net/snmp.h"

using tessaly::net::snmp::AgentSession;
using tessaly::net::snmp::Library;
using tessaly::net::snmp::Reply;
using tessaly::net::snmp::setLastError;

namespace {

// Accepts only printable ASCII, 0x20 to 0x7E, with at least one character, so the caller can turn
// the pointer straight into a std::string.
bool isUsableCommunity(const char* community) {
    if (community == nullptr || *community == '\0')
        return false;
    for (const char* c = community; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E)
            return false;
    return true;
}

// Stores the code for the calling thread and returns 0, the failure result of the session and
// request functions, so a check can fail in one statement.
int fail(int code) {
    setLastError(code);
    return 0;
}

} // namespace

int SnmpInitialize() {
    return Library::instance().start() ? 1 : 0;
}

// Undoes one SnmpInitialize. Open sessions are dropped only by the call that brings the start
// count to zero.
void SnmpCleanup() {
    Library::instance().stop();
}

int SnmpOpenSession(std::uint16_t* session, const sockaddr_in& agent, const char* readCommunity,
                    const char* /*writeCommunity*/, SnmpReplyNotify notify, unsigned timeoutMs) {
    // The port is in network order, but zero is the same in both orders, so it needs no conversion
    // here.
    if (session == nullptr || agent.sin_family != AF_INET || agent.sin_port == 0)
        return fail(SNMP_LIB_BAD_ARGUMENT);
    *session = 0;
    // From here on a failing call leaves 0 in *session, which reserve never gives out as a valid
    // handle.
    if (!Library::instance().started())
        return fail(SNMP_LIB_NOT_STARTED);
    if (!isUsableCommunity(readCommunity))
        return fail(SNMP_LIB_BAD_COMMUNITY);
    Library& library = Library::instance();
    // The handle comes first because the AgentSession constructor takes it. Until install runs,
    // the map holds a null pointer for it and find reports no session.
    const std::uint16_t handle = library.reserve();
    if (handle == 0)
        return fail(SNMP_LIB_BAD_SESSION);
    try {
        library.install(handle, std::make_shared<AgentSession>(handle, tessaly::net::snmp::mappedAgent(agent),
                                                               readCommunity, std::move(notify), timeoutMs));
    } catch (const std::exception&) {
        // Without this the reserved handle would stay taken by an entry that has no session.
        library.remove(handle);
        return fail(SNMP_LIB_SEND_FAILED);
    }
    *session = handle;
    return 1;
}

void SnmpCloseSession(std::uint16_t session) {
    Library::instance().remove(session);
}

// The ids are copied, so the caller's array may go away afterwards. The result is released with
// SnmpFreeOID.
SnmpOID* SnmpMakeOID(const std::uint32_t* ids, unsigned count) {
    if (ids == nullptr || count == 0 || count > 128) {
        setLastError(SNMP_LIB_BAD_ARGUMENT);
        return nullptr;
    }
    return new (std::nothrow) SnmpOID{std::vector<std::uint32_t>(ids, ids + count)};
}

int SnmpCmpOID(const SnmpOID* a, const SnmpOID* b) {
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    const auto order =
        std::lexicographical_compare_three_way(a->ids.begin(), a->ids.end(), b->ids.begin(), b->ids.end());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void SnmpFreeOID(SnmpOID* name) {
    delete name;
}

// The binding gets its own copy of the name, so the caller still has to free name itself.
SnmpVarBindList* SnmpMakeVarBindWithNull(const SnmpOID* name, int /*reserved*/) {
    if (name == nullptr) {
        setLastError(SNMP_LIB_BAD_ARGUMENT);
        return nullptr;
    }
    return new (std::nothrow) SnmpVarBindList{{SnmpVarBind{*name, SnmpValue{}}}};
}

SnmpVarBindList* SnmpMakeVarBindWithValue(const SnmpOID* name, int /*reserved*/, std::uint16_t type,
                                          const SnmpValue& value) {
    if (name == nullptr) {
        setLastError(SNMP_LIB_BAD_ARGUMENT);
        return nullptr;
    }
    // The type argument overrides the type inside value; the change is made on a copy because
    // value belongs to the caller.
    SnmpValue typed = value;
    typed.type = type;
    return new (std::nothrow) SnmpVarBindList{{SnmpVarBind{*name, typed}}};
}

void SnmpFreeVarBind(SnmpVarBindList* list) {
    delete list;
}

int SnmpSendRequest(std::uint16_t session, int pduType, const SnmpVarBindList* list, std::uint32_t* requestId,
                    int /*reserved*/) {
    if (list == nullptr || requestId == nullptr || pduType != SNMP_PDU_GET || list->bindings.empty())
        return fail(SNMP_LIB_BAD_ARGUMENT);
    // The shared pointer keeps the session alive through send, even if another thread closes the
    // handle meanwhile.
    auto agent = Library::instance().find(session);
    if (!agent)
        return fail(SNMP_LIB_BAD_SESSION);
    const std::uint32_t id = agent->send(*list);
    // errno is read directly after send, before another call can overwrite it.
    if (id == 0)
        return fail(errno == ENETUNREACH || errno == EHOSTUNREACH ? SNMP_LIB_NO_NETWORK
                                                                  : SNMP_LIB_SEND_FAILED);
    *requestId = id;
    return 1;
}

int SnmpGetResponse(std::uint16_t session, SnmpVarBindList** list, int* errorStatus, int* errorIndex,
                    std::uint32_t* requestId) {
    if (list == nullptr || errorStatus == nullptr || errorIndex == nullptr || requestId == nullptr)
        return fail(SNMP_LIB_BAD_ARGUMENT);
    *list = nullptr;
    auto agent = Library::instance().find(session);
    if (!agent)
        return fail(SNMP_LIB_BAD_SESSION);
    Reply reply;
    // take writes the id straight into the caller's variable, so the caller can match the reply to
    // the id from SnmpSendRequest.
    if (!agent->take(reply, *requestId))
        return fail(SNMP_LIB_NO_DATA);
    *list = new (std::nothrow) SnmpVarBindList(std::move(reply.list));
    if (*list == nullptr)
        return fail(SNMP_LIB_NO_DATA);
    *errorStatus = reply.errorStatus;
    *errorIndex = reply.errorIndex;
    return 1;
}

int SnmpGetLastError() {
    return tessaly::net::snmp::lastErrorCode();
}
