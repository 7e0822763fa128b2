// The exception that guards a chain of calls on one interface.
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "error_test_support.h"
#include "errors/hr_exception.h"

namespace {

using namespace QVR::testing;
using Guard = QVR::CHRException<ISupportErrorInfo>;

// Stays without a registered name, so descriptions show it as GUID text.
constexpr IID IID_Unregistered{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

class HrException : public ::testing::Test {
protected:
    HrException() {
        registerInterface(IID_IVarnoCasperon, "IVarnoCasperon");
        registerProgId(CLSID_VarnoCasperon, "XBSDK.VarnoCasperon.1");
        // Error information left on this thread by an earlier test could otherwise become part of
        // a chain checked here.
        SetErrorInfo(0, nullptr);
    }
};

// S_FALSE passes because only a code with the top bit set is a failure. A guard that has seen no
// failure describes itself with 0x0, without padding to eight digits.
TEST_F(HrException, ASuccessPassesAndAFailureThrowsACopy) {
    FailedCallee callee(S_OK);
    ISupportErrorInfo* variable = &callee;
    Guard guard(&variable, IID_IVarnoCasperon);
    EXPECT_NO_THROW(guard = S_OK);
    EXPECT_NO_THROW(guard = S_FALSE);
    try {
        guard = E_FAIL;
        FAIL();
    } catch (const Guard& e) {
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_EQ(e.Describe(), "HRESULT=0x80004005, interface=IVarnoCasperon");
    }
    EXPECT_EQ(Guard(&variable, IID_Unregistered).Describe(),
              "HRESULT=0x0, interface={11111111-2222-3333-4444-555555555555}");
}

// The guard is built while the variable is still null, so it has to look at the variable again on
// assignment. The callee's count goes from 1 to 2 at the first assignment, to 3 while the
// exception lives, back to 2 after the handler and to 1 when the guard ends.
TEST_F(HrException, AReferenceIsTakenOnceTheVariableHoldsAnInterface) {
    FailedCallee callee(S_OK);
    ISupportErrorInfo* variable = nullptr;
    {
        Guard guard(&variable, IID_IVarnoCasperon);
        EXPECT_EQ(callee.references, 1u);
        variable = &callee;
        guard = S_OK;
        EXPECT_EQ(callee.references, 2u);
        try {
            guard = E_FAIL;
        } catch (const Guard&) {
            EXPECT_EQ(callee.references, 3u) << "the thrown copy holds its own";
        }
        EXPECT_EQ(callee.references, 2u);
    }
    EXPECT_EQ(callee.references, 1u);
}

TEST_F(HrException, SetErrorTakesTheMessageOrTheText) {
    FailedCallee callee(S_OK);
    ISupportErrorInfo* variable = &callee;
    Guard numbered(&variable, IID_IVarnoCasperon);
    // The number is added to 0x82150000, and the class identifier is turned into its ProgID for
    // the source.
    numbered.SetError(0x428, CLSID_VarnoCasperon, nullptr, 0);
    EXPECT_EQ(numbered.Error(), static_cast<HRESULT>(0x82150428));
    EXPECT_EQ(numbered.Description(), "IVarnoCasperon::CreateInstance Failed! ");
    EXPECT_EQ(numbered.Source(), "XBSDK.VarnoCasperon.1");

    Guard texted(&variable, IID_IVarnoCasperon);
    texted.SetError("Own text", "Own.Source", "help.txt", 5);
    EXPECT_EQ(texted.Error(), 0) << "a text leaves the HRESULT alone";
    EXPECT_EQ(texted.HelpFile(), "help.txt");

    Guard failed(&variable, IID_IVarnoCasperon);
    try {
        failed = E_FAIL;
    } catch (const Guard& e) {
        // The handler sees a const exception, so the fields are set on a copy. Number 0x42A alone
        // would give 0x8215042A, but E_FAIL is already there.
        Guard copy(e);
        copy.SetError(0x42A, "Own.Source", nullptr, 0);
        EXPECT_EQ(copy.Error(), E_FAIL) << "a set HRESULT stays";
        EXPECT_EQ(copy.Description(), "") << "a text with inserts gives no description";
    }
}

// SetError raises by itself, with no separate call to Raise. In this form the code has no 0x
// prefix and the interface stays a GUID, although the fixture registered a name for it.
TEST_F(HrException, RaiseRecordsTheEntryInItsOwnForm) {
    FailedCallee callee(S_OK);
    ISupportErrorInfo* variable = &callee;
    Guard guard(&variable, IID_IVarnoCasperon);
    guard.SetError(0x44A, "Some.Source", "help.txt", 7);
    EXPECT_EQ(takeDescription(), "<ErrorInfos><ErrorInfo><HR>8215044a</HR><Source>Some.Source</Source>"
                                 "<GUID>{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}</GUID>"
                                 "<Description>" +
                                     guard.Description() +
                                     "</Description><HelpFile>help.txt</HelpFile>"
                                     "<HelpContextID>7</HelpContextID></ErrorInfo></ErrorInfos>\n");
}

// S_FALSE makes raiseHrException return before it takes the chain, so the earlier information
// stays on the thread.
TEST_F(HrException, RaiseOnAnInterfaceWithoutErrorInformationRecordsNothing) {
    FailedCallee callee(S_FALSE);
    ISupportErrorInfo* variable = &callee;
    setPlainErrorInfo(u"Untouched", u"Old", GUID_NULL);
    Guard guard(&variable, IID_IVarnoCasperon);
    guard.SetError("Not recorded", "Some.Source", nullptr, 0);
    EXPECT_EQ(takeDescription(), "Untouched");
}

TEST_F(HrException, RaiseAppendsToAnErrorInfosChain) {
    FailedCallee callee(S_OK);
    ISupportErrorInfo* variable = &callee;
    Guard first(&variable, IID_IVarnoCasperon);
    first.SetError("First", "A", nullptr, 0);
    Guard second(&variable, IID_IVarnoCasperon);
    second.SetError("Second", "B", nullptr, 0);
    const std::string chain = takeDescription();
    EXPECT_LT(chain.find("<Description>First</Description>"),
              chain.find("<Description>Second</Description>"));
    // The search starts at 1 to pass the root at the front; finding another would mean that the
    // second entry brought its own root.
    EXPECT_EQ(chain.find("<ErrorInfos>", 1), std::string::npos) << chain;
}

} // namespace
