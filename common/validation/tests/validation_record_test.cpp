// The record's three routines: what counts as validated, what the free takes and leaves, and copies that
// share nothing with their original.
#include <gtest/gtest.h>

#include <cstring>

#include "com/bstr.h"
#include "com/taskmem.h"
#include "validation/validation_record.h"

namespace {

constexpr CLSID kDriver{0x144F3B7A, 0xA5DA, 0x4C99, {0x96, 0xD6, 0x70, 0x0E, 0x4E, 0x88, 0x8E, 0x61}};

// The block has to come from the task allocator because FreeValidationRecord hands it to
// CoTaskMemFree.
CLSID* block(const CLSID& value) {
    auto* b = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    *b = value;
    return b;
}

// Sets every member, so that one forgotten by the free or the copy shows up. The values include an
// empty string, a string with a zero inside and a nonzero status. The caller has to free the
// members.
ValidationRecord filled() {
    ValidationRecord r{};
    r.copierClsid = block(kDriver);
    r.validatorClsid = block(kDriver);
    r.name = SysAllocString(u"copier1");
    r.model = SysAllocString(u"Model A");
    r.location = SysAllocString(u"");
    // The explicit length is needed because SysAllocString would stop at the zero and keep only
    // "S".
    r.serialNumber = SysAllocStringLen(u"S\0N", 3);
    r.macAddress = SysAllocString(u"001A2B3C4D00");
    r.reserved = SysAllocString(u"r");
    // Two characters and the terminator take 6 bytes.
    r.text = static_cast<BYTE*>(CoTaskMemAlloc(6));
    std::memcpy(r.text, u"ab", 6);
    r.textLength = 6;
    r.status = -1;
    return r;
}

TEST(ValidationRecord, ValidOnlyWithADriverThatIsNotTheNullGuid) {
    ValidationRecord r{};
    EXPECT_FALSE(QVR::IsValidationRecordValid(nullptr));
    EXPECT_FALSE(QVR::IsValidationRecordValid(&r));
    // A block that is present but holds the null GUID still names no driver, so testing the
    // pointer alone would not be enough.
    r.copierClsid = block(GUID_NULL);
    EXPECT_FALSE(QVR::IsValidationRecordValid(&r));
    *r.copierClsid = kDriver;
    EXPECT_TRUE(QVR::IsValidationRecordValid(&r));
    QVR::FreeValidationRecord(&r);
}

TEST(ValidationRecord, FreeTakesEveryMemberAndLeavesATextWithoutLength) {
    ValidationRecord r = filled();
    QVR::FreeValidationRecord(&r);
    EXPECT_EQ(r.copierClsid, nullptr);
    EXPECT_EQ(r.validatorClsid, nullptr);
    for (BSTR text : {r.name, r.model, r.location, r.serialNumber, r.macAddress, r.reserved})
        EXPECT_EQ(text, nullptr);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.textLength, 0u);
    // The status owns no memory, and the free leaves it as it was.
    EXPECT_EQ(r.status, -1);

    BYTE kept[2] = {1, 2};
    r.text = kept; // not the task allocator's: a free with textLength 0 must leave it
    QVR::FreeValidationRecord(&r);
    EXPECT_EQ(r.text, kept);

    // Both a record without members and a null pointer are accepted.
    ValidationRecord empty{};
    QVR::FreeValidationRecord(&empty);
    QVR::FreeValidationRecord(nullptr);
    EXPECT_EQ(empty.text, nullptr);
}

TEST(ValidationRecord, ACopyHasMembersOfItsOwn) {
    ValidationRecord from = filled();
    ValidationRecord to{};
    // The lines below dereference the copied members, so a failed copy must end the test here.
    ASSERT_TRUE(QVR::CopyValidationRecord(from, to));
    // The addresses must differ while the values agree; a copied pointer would be freed twice at
    // the end.
    EXPECT_NE(to.copierClsid, from.copierClsid);
    EXPECT_EQ(*to.copierClsid, kDriver);
    EXPECT_EQ(*to.validatorClsid, kDriver);
    EXPECT_NE(to.name, from.name);
    EXPECT_EQ(tessaly::com::view(to.name), u"copier1");
    EXPECT_EQ(tessaly::com::view(to.location), u"");
    EXPECT_NE(to.location, nullptr); // empty stays distinct from null
    EXPECT_EQ(SysStringLen(to.serialNumber), 3u);
    // memcmp over all 6 bytes also covers the N after the embedded zero, where a comparison of
    // zero-terminated strings would stop.
    EXPECT_EQ(std::memcmp(to.serialNumber, u"S\0N", 6), 0);
    ASSERT_EQ(to.textLength, 6u);
    EXPECT_NE(to.text, from.text);
    EXPECT_EQ(std::memcmp(to.text, u"ab", 6), 0);
    EXPECT_EQ(to.status, -1);
    // The original is freed before the copy is read again, so a string shared between them would
    // be gone by then.
    QVR::FreeValidationRecord(&from);
    EXPECT_EQ(tessaly::com::view(to.macAddress), u"001A2B3C4D00");
    QVR::FreeValidationRecord(&to);

    ValidationRecord none{};
    ValidationRecord copy{};
    // Null members are copied as null and the call still succeeds. Nothing is allocated, so
    // neither record needs a free.
    ASSERT_TRUE(QVR::CopyValidationRecord(none, copy));
    EXPECT_EQ(copy.copierClsid, nullptr);
    EXPECT_EQ(copy.name, nullptr);
    EXPECT_EQ(copy.text, nullptr);
}

} // namespace
