/*
 * Turns bindings into a net-snmp GET PDU and a received PDU into a Reply. Numbers are stored as
 * eight bytes and OIDs as four bytes per id, both in host byte order, while strings stay as raw
 * bytes. Everything is copied, so a Reply does not depend on the PDU it came from.
 */
#include "pdu.h"

#include <cstring>

namespace tessaly::net::snmp {

namespace {

void putNumber(SnmpValue& value, std::uint64_t number) {
    value.bytes.resize(sizeof number);
    std::memcpy(value.bytes.data(), &number, sizeof number);
}

SnmpValue valueFrom(const netsnmp_variable_list& var) {
    SnmpValue value;
    value.type = var.type;
    switch (var.type) {
    case ASN_INTEGER:
        // Widening through a signed type keeps the sign: -1 is stored as eight FF bytes.
        putNumber(value, static_cast<std::uint64_t>(static_cast<std::int64_t>(*var.val.integer)));
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        // These types are unsigned; the cast stops large values from being sign-extended where
        // long has 32 bits.
        putNumber(value, static_cast<std::uint64_t>(static_cast<unsigned long>(*var.val.integer)));
        break;
    case ASN_COUNTER64:
        putNumber(value,
                  (static_cast<std::uint64_t>(var.val.counter64->high) << 32) | var.val.counter64->low);
        break;
    case ASN_OBJECT_ID: {
        // val_len counts bytes, not ids.
        const std::size_t count = var.val_len / sizeof(oid);
        for (std::size_t i = 0; i < count; ++i) {
            const auto id = static_cast<std::uint32_t>(var.val.objid[i]);
            const auto* p = reinterpret_cast<const std::uint8_t*>(&id);
            value.bytes.insert(value.bytes.end(), p, p + sizeof id);
        }
        break;
    }
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
    case ASN_IPADDRESS:
        if (var.val.string != nullptr)
            value.bytes.assign(var.val.string, var.val.string + var.val_len);
        break;
    default:
        break;
    }
    return value;
}

bool isException(u_char type) {
    return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
}

} // namespace

// The caller owns the returned PDU. On failure the partly built one is freed here.
netsnmp_pdu* getRequestFor(const SnmpVarBindList& list) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (pdu == nullptr)
        return nullptr;
    for (const auto& binding : list.bindings) {
        // net-snmp's oid type may be wider than 32 bits, so the ids are converted one by one, not
        // passed by pointer.
        std::vector<oid> name(binding.oid.ids.begin(), binding.oid.ids.end());
        if (name.empty() || name.size() > MAX_OID_LEN ||
            snmp_add_null_var(pdu, name.data(), name.size()) == nullptr) {
            snmp_free_pdu(pdu);
            return nullptr;
        }
    }
    return pdu;
}

Reply replyFrom(const netsnmp_pdu& pdu) {
    Reply reply;
    reply.errorStatus = static_cast<int>(pdu.errstat);
    reply.errorIndex = static_cast<int>(pdu.errindex);
    // SNMP error indexes count from 1.
    int index = 0;
    for (const netsnmp_variable_list* var = pdu.variables; var != nullptr; var = var->next_variable) {
        ++index;
        SnmpVarBind binding;
        binding.oid.ids.assign(var->name, var->name + var->name_length);
        if (isException(var->type)) {
            binding.value.type = SNMP_TYPE_NULL;
            // An error already in the PDU, or from an earlier exception, is kept. If the second
            // and third of three objects are missing, the index is 2, and the first value is still
            // returned.
            if (reply.errorStatus == SNMP_ERROR_NOERROR) {
                reply.errorStatus = SNMP_ERROR_NOSUCHNAME;
                reply.errorIndex = index;
            }
        } else {
            binding.value = valueFrom(*var);
        }
        reply.list.bindings.push_back(std::move(binding));
    }
    return reply;
}

} // namespace tessaly::net::snmp
