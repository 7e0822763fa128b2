/*
 * Frees, checks and copies the members of a validation record: CLSID blocks and text from the task
 * allocator, and BSTR strings. The free nulls what it releases, so it can run again on the same
 * record. The copy stops at the first failed allocation and uses the free to drop what it has made
 * so far, which is why its target must start without members.
 */
#include "validation/validation_record.h"

#include <cstring>

#include "com/bstr.h"
#include "com/taskmem.h"

namespace QVR {
namespace {

template <class T>
void freeBlock(T*& block) {
    CoTaskMemFree(block);
    block = nullptr;
}

void freeString(BSTR& text) {
    SysFreeString(text);
    text = nullptr;
}

// A null source counts as success and leaves the target null, so false means only that memory ran
// out.
bool copyClsid(const CLSID* from, CLSID*& to) {
    if (!from)
        return true;
    to = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!to)
        return false;
    *to = *from;
    return true;
}

bool copyString(BSTR from, BSTR& to) {
    if (!from)
        return true;
    // Copying by length keeps embedded zero characters, and an empty string stays a non-null empty
    // one.
    to = SysAllocStringLen(from, SysStringLen(from));
    return to != nullptr;
}

} // namespace

void FreeValidationRecord(ValidationRecord* record) {
    if (!record)
        return;
    freeBlock(record->copierClsid);
    freeBlock(record->validatorClsid);
    for (BSTR* text : {&record->name, &record->model, &record->location, &record->serialNumber,
                       &record->macAddress, &record->reserved})
        freeString(*text);
    if (record->textLength != 0) {
        freeBlock(record->text);
        record->textLength = 0;
    }
}

bool IsValidationRecordValid(const ValidationRecord* record) {
    return record && record->copierClsid && *record->copierClsid != GUID_NULL;
}

bool CopyValidationRecord(const ValidationRecord& from, ValidationRecord& to) {
    to.status = from.status;
    bool copied = copyClsid(from.copierClsid, to.copierClsid) &&
                  copyClsid(from.validatorClsid, to.validatorClsid) && copyString(from.name, to.name) &&
                  copyString(from.model, to.model) && copyString(from.location, to.location) &&
                  copyString(from.serialNumber, to.serialNumber) &&
                  copyString(from.macAddress, to.macAddress) && copyString(from.reserved, to.reserved);
    if (copied && from.textLength != 0 && from.text) {
        to.text = static_cast<BYTE*>(CoTaskMemAlloc(from.textLength));
        copied = to.text != nullptr;
        if (copied) {
            std::memcpy(to.text, from.text, from.textLength);
            // Set only once the block exists: after a failed allocation the length is still 0, and
            // the free leaves the null text alone.
            to.textLength = from.textLength;
        }
    }
    if (!copied)
        FreeValidationRecord(&to);
    return copied;
}

} // namespace QVR
