// Every generated header of the type library and the internal interfaces compiles on its own and together.
#include "XBSDKDiscovery.h"
#include "XBSDKDiscovery_dispatch.h"
#include "XBSDKInternal.h"
#include "XBSDKInternal_dispatch.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace {

// The inheritance checks are mostly static_asserts, so a wrong base class stops the build rather
// than failing a run. The record size and the event identifier are compared at run time.
TEST(XbsdkHeaders, InterfacesDeriveAsDeclared) {
    static_assert(std::is_base_of_v<IDispatch, IVarnoXBCopier>);
    // The second half is what tells a custom interface from a dual one. IDispatch itself derives
    // from IUnknown, so the first half alone would hold for both.
    static_assert(std::is_base_of_v<IUnknown, IVarnoQuarrine> &&
                  !std::is_base_of_v<IDispatch, IVarnoQuarrine>);
    static_assert(std::is_base_of_v<IDispatch, _IVarnoXBCopierEvents>);
    static_assert(std::is_abstract_v<IVarnoXBClassFactory> && std::is_abstract_v<ISnmpDiscoverer>);
    // The last term is the tail padding that rounds the record up to pointer alignment. With
    // 8-byte pointers and a 4-byte LONG the sum is 16 + 4 + 4 = 24.
    EXPECT_EQ(sizeof(tagFTPDIR), sizeof(BSTR) * 2 + sizeof(LONG) + (sizeof(void*) - sizeof(LONG)));
    EXPECT_EQ(DIID__IVarnoXBCopierEvents, IID__IVarnoXBCopierEvents);
}

TEST(XbsdkHeaders, RecordsHoldTheirFieldsInDeclaredOrder) {
    tagFTPUSER user{};
    tagFTPFILTER filter{};
    ValidationRecord record{};
    // decltype of a plain member access gives the declared type, so changing a field to another
    // type of the same size still breaks the build.
    static_assert(std::is_same_v<decltype(user.rgDirs), tagFTPDIR*>);
    static_assert(std::is_same_v<decltype(user.nSize), UINT>);
    static_assert(std::is_same_v<decltype(filter.bstrFilterItem), BSTR*>);
    static_assert(std::is_same_v<decltype(filter.mode), QvrFtpSecurityMode>);
    static_assert(std::is_same_v<decltype(record.text), BYTE*>);
    static_assert(std::is_same_v<decltype(record.status), SHORT>);
    // Only the relative order of two fields is compared, which leaves the padding between them
    // free to differ between platforms.
    EXPECT_LT(offsetof(ValidationRecord, copierClsid), offsetof(ValidationRecord, reserved));
    EXPECT_LT(offsetof(ValidationRecord, textLength), offsetof(ValidationRecord, text));
    EXPECT_LT(offsetof(tagFTPFILTER, Type), offsetof(tagFTPFILTER, nSize));
}

} // namespace
