// The SNMP library of discovery and validation: sessions to one agent each, version 1 GetRequests whose
// replies are announced to a callback, and the printing of values.
//
// Results follow the library's convention: non-zero (or a handle) on success, 0 on failure with the
// reason in SnmpGetLastError() of the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

// Value types: the BER tags of SNMP.
constexpr std::uint16_t SNMP_TYPE_INTEGER = 0x02;
constexpr std::uint16_t SNMP_TYPE_OCTET_STRING = 0x04;
constexpr std::uint16_t SNMP_TYPE_NULL = 0x05;
constexpr std::uint16_t SNMP_TYPE_OID = 0x06;
constexpr std::uint16_t SNMP_TYPE_IPADDRESS = 0x40;
constexpr std::uint16_t SNMP_TYPE_COUNTER = 0x41;
constexpr std::uint16_t SNMP_TYPE_GAUGE = 0x42;
constexpr std::uint16_t SNMP_TYPE_TIMETICKS = 0x43;
constexpr std::uint16_t SNMP_TYPE_OPAQUE = 0x44;
constexpr std::uint16_t SNMP_TYPE_COUNTER64 = 0x46;

constexpr int SNMP_PDU_GET = 0xA0;

// Error-status values of a reply (version 1).
constexpr int SNMP_ERROR_NOERROR = 0;
constexpr int SNMP_ERROR_TOOBIG = 1;
constexpr int SNMP_ERROR_NOSUCHNAME = 2;
constexpr int SNMP_ERROR_BADVALUE = 3;
constexpr int SNMP_ERROR_READONLY = 4;
constexpr int SNMP_ERROR_GENERR = 5;

// Codes of SnmpGetLastError().
constexpr int SNMP_LIB_BAD_COMMUNITY = 102; // null, empty or unprintable community
constexpr int SNMP_LIB_NO_DATA = 103;       // no reply waiting
constexpr int SNMP_LIB_NOT_STARTED = 104;   // SnmpInitialize was not called
constexpr int SNMP_LIB_BAD_SESSION = 105;   // unknown session handle
constexpr int SNMP_LIB_BAD_ARGUMENT = 106;  // null or malformed argument, unsupported PDU type
constexpr int SNMP_LIB_SEND_FAILED = 107;   // the request could not be sent
constexpr int SNMP_LIB_NO_MEMORY = 108;     // results could not be allocated
constexpr int SNMP_LIB_NO_NETWORK = 20002;  // no route to the agent

struct SnmpOID {
    std::vector<std::uint32_t> ids;
};

struct SnmpValue {
    std::uint16_t type = SNMP_TYPE_NULL;
    std::vector<std::uint8_t> bytes; // octets as sent; numbers in host order as 8 bytes
};

struct SnmpVarBind {
    SnmpOID oid;
    SnmpValue value;
};

struct SnmpVarBindList {
    std::vector<SnmpVarBind> bindings;
};

// Announces that the reply to a request arrived: session handle and request id. Called on the session's
// receive thread; it should only hand the news to the thread that takes the reply.
using SnmpReplyNotify = std::function<void(std::uint16_t session, std::uint32_t requestId)>;

int SnmpInitialize();
// Closes every session still open once each SnmpInitialize has its SnmpCleanup.
void SnmpCleanup();

// A session to the agent at the address (family, port and address as given). Only GetRequests are sent,
// with the read community; the write community is kept for the caller and never used.
int SnmpOpenSession(std::uint16_t* session, const sockaddr_in& agent, const char* readCommunity,
                    const char* writeCommunity, SnmpReplyNotify notify, unsigned timeoutMs);
void SnmpCloseSession(std::uint16_t session);

SnmpOID* SnmpMakeOID(const std::uint32_t* ids, unsigned count);
int SnmpCmpOID(const SnmpOID* a, const SnmpOID* b); // 0 when equal, else <0 or >0 in OID order
void SnmpFreeOID(SnmpOID* oid);

SnmpVarBindList* SnmpMakeVarBindWithNull(const SnmpOID* oid, int reserved);
SnmpVarBindList* SnmpMakeVarBindWithValue(const SnmpOID* oid, int reserved, std::uint16_t type,
                                          const SnmpValue& value);
void SnmpFreeVarBind(SnmpVarBindList* list);

// Owners for C++ callers: each frees with the library's own call.
struct SnmpFree {
    void operator()(SnmpOID* name) const { SnmpFreeOID(name); }
    void operator()(SnmpVarBindList* list) const { SnmpFreeVarBind(list); }
};
using SnmpOIDPtr = std::unique_ptr<SnmpOID, SnmpFree>;
using SnmpVarBindListPtr = std::unique_ptr<SnmpVarBindList, SnmpFree>;

// Sends a GetRequest (pduType SNMP_PDU_GET) for the bindings; *requestId identifies its reply.
int SnmpSendRequest(std::uint16_t session, int pduType, const SnmpVarBindList* list, std::uint32_t* requestId,
                    int reserved);
// Takes the oldest reply of the session. Version 2 exceptions (noSuchObject, noSuchInstance,
// endOfMibView) come back as error-status noSuchName with the index of that binding. The caller frees
// *list.
int SnmpGetResponse(std::uint16_t session, SnmpVarBindList** list, int* errorStatus, int* errorIndex,
                    std::uint32_t* requestId);

int SnmpGetLastError();

// Printing returns 0 on success.
// The value of the first binding as text: octet strings as text when they read as UTF-8 or UTF-16 (with
// or without byte-order mark), else as hex pairs; numbers in decimal; OIDs and addresses dotted.
int SnmpSPrintVarBindValue(const SnmpVarBindList* list, std::string& text);
// The octets as upper-case hex pairs separated by blanks ("00 1A 2B 3C 4D 5E").
int SnmpSPrintOctetString(const std::uint8_t* bytes, std::size_t length, std::string& text);
