/*
 * Reads single values from a copier's agent. The public getters differ just in object, record
 * member and blank handling; GetInto does the work over a session that is already started.
 */
#include "snmp/mib_getters.h"

#include <algorithm>
#include <span>

#include "snmp/mib_objects.h"
#include "snmp/snmp_status.h"
#include "validators/validator_base.h"

namespace pellwick {
namespace {

enum class Form { AsItIs, WithoutBlanks };

// The member pointer selects which string of the record to fill. On a failed read the record is
// left untouched.
HRESULT GetInto(CSnmpSession& session, std::span<const std::uint32_t> oid, std::string& text,
                ValidationRecord* record, BSTR ValidationRecord::*member, Form form = Form::AsItIs) {
    const HRESULT result = SnmpStatusToHResult(session.Get(oid, text));
    if (FAILED(result))
        return result;
    // Done before the record is filled, so caller and record get the same form: "00 1A 2B" becomes
    // "001A2B".
    if (form == Form::WithoutBlanks)
        std::erase(text, ' ');
    if (!record)
        return result;
    // When storing fails, text still holds the value read although the result is E_OUTOFMEMORY.
    return SetRecordString(record, member, text) ? result : E_OUTOFMEMORY;
}

} // namespace

HRESULT GetMacAddress(CSnmpSession& session, std::string& text, ValidationRecord* record) {
    return GetInto(session, kIfPhysAddress, text, record, &ValidationRecord::macAddress, Form::WithoutBlanks);
}

HRESULT GetSerialNumber(CSnmpSession& session, std::string& text, ValidationRecord* record) {
    return GetInto(session, kPrtGeneralSerialNumber, text, record, &ValidationRecord::serialNumber);
}

HRESULT GetLocation(CSnmpSession& session, std::string& text, ValidationRecord* record) {
    return GetInto(session, kSysLocation, text, record, &ValidationRecord::location);
}

HRESULT GetName(CSnmpSession& session, std::string& text, ValidationRecord* record) {
    return GetInto(session, kSysName, text, record, &ValidationRecord::name);
}

HRESULT GetModel(CSnmpSession& session, std::string& text, ValidationRecord* record) {
    return GetInto(session, kSysDescr, text, record, &ValidationRecord::model);
}

} // namespace pellwick
