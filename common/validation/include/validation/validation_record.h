// The record that carries the outcome of one validation, and the one test of success in the system.
#pragma once

#include "XBSDKDiscovery.h"

namespace QVR {

// Frees every member (the CLSID blocks, the strings, and the text when textLength is not 0) and sets it to
// null (textLength to 0); a text without a length is left alone. The record block itself stays.
void FreeValidationRecord(ValidationRecord* record);

// Whether the record names a driver: a copierClsid block that is not the null GUID.
bool IsValidationRecordValid(const ValidationRecord* record);

// Fills to, a record without members, with copies of every member of from; false when memory runs out, and
// then to holds no members.
bool CopyValidationRecord(const ValidationRecord& from, ValidationRecord& to);

// A record whose members are freed with it.
struct OwnedValidationRecord {
    ValidationRecord record{};
    OwnedValidationRecord() = default;
    OwnedValidationRecord(const OwnedValidationRecord&) = delete;
    OwnedValidationRecord& operator=(const OwnedValidationRecord&) = delete;
    ~OwnedValidationRecord() { FreeValidationRecord(&record); }
};

} // namespace QVR
