// What every validator of the library shares: its two per-class settings, the model check against the
// copier's system description, the reasons it adds to a record, and the driver an acceptance selects.
// Stateless; called on the validators' own threads. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKDiscovery.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "snmp/snmp_session.h"

namespace pellwick {

class CValidatorBase {
public:
    // NotValidatedType of the validator's class key: 0 and the pattern for a text of 1 to 2046 characters;
    // 1 for an empty text or one of exactly 2047; E_FAIL when the key or its value cannot be read, or the
    // value is longer.
    static long GetNotValidatedType(REFCLSID validator, std::string& pattern);
    // Whether the copier may be validated further: false when its sysDescr.0 matches NotValidatedType
    // (the information 0x4215070D added to the record) or cannot be read (its code added, status -1). An
    // empty pattern, or one that does not compile, refuses nothing. The session is started.
    static bool IsNotValidatedModel(CSnmpSession& session, REFCLSID validator, REFIID iid,
                                    const std::string& address, ValidationRecord* record);
    // One ErrorInfo element; with report set, the error is also written to the event log under the class
    // of the source ProgID.
    static std::string MakeErrorInfo(HRESULT hr, std::string_view source, REFIID iid, std::string_view insert,
                                     bool report);
    // The element only: the message of the code with the insert as %1 (no inserts for an empty one).
    static std::string FormatErrorInfo(HRESULT hr, std::string_view source, REFIID iid,
                                       std::string_view insert);
    // Appends the element to the record's ErrorInfos text. A text that is no ErrorInfos document is replaced
    // by one; false, and the record unchanged, when the element does not parse or memory runs out.
    static bool AddErrorInfo(ValidationRecord* record, const std::string& element);
    // MakeErrorInfo and AddErrorInfo in one.
    static bool AddError(ValidationRecord* record, HRESULT hr, std::string_view source, REFIID iid,
                         std::string_view insert, bool report);
};

// The record's text member takes a copy of the UTF-8 text in place of its old one; false when memory runs
// out.
bool SetRecordString(ValidationRecord* record, BSTR ValidationRecord::*member, std::string_view utf8);

// The record's text becomes a copy of the bytes followed by that many zero bytes (the length counts them);
// false, and the record unchanged, when memory runs out.
bool SetRecordBytes(ValidationRecord* record, std::string_view bytes, std::size_t zeros);

// The block holds the CLSID, allocated (CoTaskMemAlloc) when there is none; false when memory runs out.
bool SetClsid(CLSID*& block, REFCLSID value);

// The CLSID of the driver the validator's CopierProgID names; false, and the null GUID, when there is none.
bool GetCopierClsid(REFCLSID validator, CLSID* copier);

} // namespace pellwick
