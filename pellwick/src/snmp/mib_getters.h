// The copier's values through a started session, as HRESULTs; each also fills its member of a record when
// one is given.
#pragma once

#include <string>

#include "XBSDKDiscovery.h"
#include "com/hresult.h"
#include "snmp/snmp_session.h"

namespace pellwick {

// ifPhysAddress.1 into macAddress, the printed octets without their blanks ("001A2B3C4D00").
HRESULT GetMacAddress(CSnmpSession& session, std::string& text, ValidationRecord* record = nullptr);
// prtGeneralSerialNumber.1 into serialNumber.
HRESULT GetSerialNumber(CSnmpSession& session, std::string& text, ValidationRecord* record = nullptr);
// sysLocation.0 into location.
HRESULT GetLocation(CSnmpSession& session, std::string& text, ValidationRecord* record = nullptr);
// sysName.0 into name.
HRESULT GetName(CSnmpSession& session, std::string& text, ValidationRecord* record = nullptr);
// sysDescr.0 into model.
HRESULT GetModel(CSnmpSession& session, std::string& text, ValidationRecord* record = nullptr);

} // namespace pellwick
