// The message filter turns away top-level calls to busy objects only.
#include "server/message_filter.h"

#include <gtest/gtest.h>

#include "XBSDKInternal.h"
#include "com_fixture.h"

namespace casperon {
namespace {

// An object with a fixed answer to IsBusy. It lives on the test's stack, so AddRef and Release
// return constants and delete nothing, however often the filter calls them.
class BusyObject final : public IBusy {
public:
    explicit BusyObject(LONG busy) : busy_(busy) {}
    virtual ~BusyObject() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IBusy ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT IsBusy(LONG* busy) override {
        *busy = busy_;
        return E_FAIL; // the answer counts, not the result
    }

private:
    LONG busy_;
};

// The counterpart without IBusy: QueryInterface refuses it, so the filter has no busyness to ask
// for and must let the call through.
class PlainObject final : public IUnknown {
public:
    virtual ~PlainObject() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

struct CallCase {
    DWORD callType;
    LONG busy;
    DWORD expected;
};

class IncomingCall : public ::testing::TestWithParam<CallCase> {};

// The caller is null and the elapsed time 0 in each case, so the call type and the busy value
// alone decide the answer.
TEST_P(IncomingCall, IsAnsweredByTypeAndBusyness) {
    CXbMessageFilter filter;
    BusyObject object(GetParam().busy);
    INTERFACEINFO info{&object, IID_IUnknown, 7};
    EXPECT_EQ(filter.HandleInComingCall(GetParam().callType, nullptr, 0, &info), GetParam().expected);
}

// The value -1 shows that busy means not zero, rather than 1. Nested and asynchronous calls are
// handled even by a busy object.
INSTANTIATE_TEST_SUITE_P(Calls, IncomingCall,
                         ::testing::Values(CallCase{CALLTYPE_TOPLEVEL, 1, SERVERCALL_RETRYLATER},
                                           CallCase{CALLTYPE_TOPLEVEL_CALLPENDING, -1, SERVERCALL_RETRYLATER},
                                           CallCase{CALLTYPE_NESTED, 1, SERVERCALL_ISHANDLED},
                                           CallCase{CALLTYPE_ASYNC, 1, SERVERCALL_ISHANDLED},
                                           CallCase{CALLTYPE_TOPLEVEL, 0, SERVERCALL_ISHANDLED}));

TEST(MessageFilter, ObjectsWithoutBusynessPass) {
    CXbMessageFilter filter;
    PlainObject object;
    INTERFACEINFO info{&object, IID_IUnknown, 0};
    EXPECT_EQ(filter.HandleInComingCall(CALLTYPE_TOPLEVEL, nullptr, 0, &info), SERVERCALL_ISHANDLED);
    // A call may come without interface information; the filter must not read through the null
    // pointer.
    EXPECT_EQ(filter.HandleInComingCall(CALLTYPE_TOPLEVEL, nullptr, 0, nullptr), SERVERCALL_ISHANDLED);
    // COM takes 0 to 99 as retry at once, 100 and more as a delay in milliseconds and -1 as
    // cancel, so 99 retries without a delay.
    EXPECT_EQ(filter.RetryRejectedCall(nullptr, 0, SERVERCALL_RETRYLATER), 99u);
    EXPECT_EQ(filter.MessagePending(nullptr, 0, 0), static_cast<DWORD>(PENDINGMSG_WAITNOPROCESS));
}

using FilterRegistration = testing::ApartmentTest;

// Needs the apartment fixture because COM keeps message filters per single-threaded apartment. The
// second Revoke shows that revoking twice does no harm.
TEST_F(FilterRegistration, RegistersInTheApartment) {
    CXbMessageFilter filter;
    EXPECT_TRUE(filter.Register());
    filter.Revoke();
    filter.Revoke();
}

} // namespace
} // namespace casperon
