// Conversion between the library's bindings and net-snmp's PDUs.
#pragma once

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "net/snmp.h"

namespace tessaly::net::snmp {

// A GetRequest PDU with a null value for each binding; null on failure.
netsnmp_pdu* getRequestFor(const SnmpVarBindList& list);

struct Reply {
    SnmpVarBindList list;
    int errorStatus = SNMP_ERROR_NOERROR;
    int errorIndex = 0;
};
// A reply PDU as bindings. Version 2 exceptions become noSuchName at the index of the first one.
Reply replyFrom(const netsnmp_pdu& pdu);

} // namespace tessaly::net::snmp
